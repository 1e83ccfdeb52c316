#pragma once
// What the control socket answers: the server's own commands about the teacher's console
// ("teacher-link", "teacher-key --new"), and every other command as the operator's.

#include <string_view>

#include "control_listener.h"
#include "operator.h"

namespace vel::relay {

class TeacherConsole;
class WebListener;

class TeacherCommands final : public CommandHandler {
 public:
  TeacherCommands(Operator& op, const WebListener& web) : operator_(op), web_(web) {}
  // The console, or null when it is off (--teacher off).
  void SetConsole(TeacherConsole* console) { console_ = console; }

  OperatorResult Command(std::string_view line, Clock::time_point now) override;

 private:
  OperatorResult Link() const;
  OperatorResult NewKey(std::string_view line);

  Operator& operator_;
  const WebListener& web_;
  TeacherConsole* console_ = nullptr;
};

}  // namespace vel::relay
