#pragma once
// The frame protocol moved to protocol/, below the client's form; this name stays for the relay
// server's sources until they include protocol/frame_protocol.h themselves.

#include "protocol/frame_protocol.h"
