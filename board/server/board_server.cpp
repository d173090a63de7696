#include "board/server/board_server.h"
