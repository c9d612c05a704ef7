#include "client/client.h"

button_t in_mlook;
button_t in_strafe;
