// The output layer: every text the door shows goes to the caller through the
// modem and to the sysop's local screen alike. Owns the door's output flags
// (`DoorState`, declared in door_state.h).
#pragma once

#include <cstdint>

#include "terminal/door_state.h"

void printText(const char* text);
void sendRemote(const char* text);
void printNewline();
void printLine(const char* text);
void setColor(std::uint8_t attribute);
void ringBell();
