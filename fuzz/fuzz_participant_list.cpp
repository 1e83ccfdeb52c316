// Participant list entries as any server may send them, read and shown in the recipient box.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/participant_list.h"
#include "fakes/fake_platform.h"
#include "protocol/frame_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vel::testing::Bench* bench = new vel::testing::Bench;
  vel::Form1& form = bench->form();
  const std::string_view entries(reinterpret_cast<const char*>(data), size);
  form.server.participants = vel::ReadParticipantEntries(entries);
  if (form.server.participants.size() > vel::kMaxParticipants) __builtin_trap();
  vel::RefreshRecipientList(form);
  if (form.Combo1.Items().size() != form.server.participants.size() + 2) __builtin_trap();
  // what the server writes the client reads back the same
  const std::string body = vel::ParticipantListBody(form.server.participants);
  const auto again = vel::ReadParticipantEntries(std::string_view(body).substr(vel::kUnSendNames.size()));
  bool names_clean = true;
  for (const auto& p : form.server.participants) names_clean = names_clean && p.name.find('\r') == std::string::npos;
  if (names_clean && again != form.server.participants) __builtin_trap();
  return 0;
}
