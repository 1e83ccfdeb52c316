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
// socket reports the send complete (or the socket refuses the send outright). The server-link
// state (form.server) is written here and in the rest of this folder only.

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

// A typed line goes out in two steps. BeginLineSend claims the connection for it (SendInProgress
// set); when the connection is down it starts a reconnect attempt instead and returns false, and
// the guard stays set until a send on the new connection completes.
bool BeginLineSend(Form1& form);
// Hands the line to the socket, with the announcement of `name` ahead of it in the same write
// when this connection has not announced that name yet. The send controls and the name box stay
// disabled until the socket reports the send complete. When the socket refuses the write nothing
// is on its way: the controls are enabled again, the connection counts as broken, false returned.
bool SendLine(Form1& form, const std::string& name, std::string line_body);

}  // namespace vel
