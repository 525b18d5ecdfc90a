// What Windows code that works on the line beside others (the protocol
// programs of transfer_win.cpp) asks of it.
#ifndef DOOR_HOST_LINE_WIN_H
#define DOOR_HOST_LINE_WIN_H

#include "line_raw.h"

#include <winsock2.h>

// The socket the door uses for the line, or INVALID_SOCKET when the line
// is no socket (the console, standard streams).
SOCKET line_socket(const Line *line);

#endif
