#pragma once
// The server connection of server mode: connecting on command and by itself every 30 seconds while
// the connection is down (in either working mode), disconnecting, the connected and disconnected
// looks of the window, the name announcement, the full text request and the send progress.
//
//   program start ──────────────► not connected, Timer1 on
//   Timer1 tick / send while down ► ReconnectTick: attempt running, Timer1 off
//   mnuConnect, toolbar 2 ───────► ConnectToServer: attempt running, Timer1 as it was
//   connect event ───────────────► connected, Timer1 off, own name announced
//   error event ─────────────────► not connected, Timer1 on
//   close event, error, mnuDisconnect ► not connected, Timer1 on
//
// SendInProgress guards the socket: set when a frame is handed over, cleared only when the
// socket reports the send complete (or the socket refuses the send outright).

#include <cstdint>
#include <string>
#include <string_view>

#include "form/form1.h"

namespace vel {

void ConnectToServer(Form1& form);
void ReconnectTick(Form1& form);
void DisconnectFromServer(Form1& form);

void OnServerConnected(Form1& form);
void OnServerClosed(Form1& form);
void OnServerError(Form1& form);
void OnSendProgress(Form1& form, std::int32_t sent, std::int32_t remaining);
void OnSendComplete(Form1& form);

// The own-name box lost the focus: a changed name is announced while connected.
void AnnounceOwnName(Form1& form);
// "Получить полный текст разговора".
void RequestFullText(Form1& form);

void ShowConnectedState(Form1& form);
void ShowDisconnectedState(Form1& form, std::string_view status);

// Hands one frame to the socket with SendInProgress set; false when the socket refuses it, in
// which case SendInProgress is clear again (nothing is on its way).
bool SendServerFrame(Form1& form, std::string body);

}  // namespace vel
