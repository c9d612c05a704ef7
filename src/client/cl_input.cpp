#include "client/client.h"

button_t in_mlook;
