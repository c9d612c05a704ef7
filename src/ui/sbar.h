#pragma once

void Sbar_Init();
