// Internal: state of scripted (test) mode.
#ifndef VCL_SRC_SCRIPT_H
#define VCL_SRC_SCRIPT_H

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vcl/testing.h"

namespace vcl::detail {

struct ScriptState {
  bool active = false;
  std::deque<std::function<int(const testing::MessageBoxCall&)>> answers;
  std::deque<std::optional<std::string>> browseAnswers;
  std::vector<testing::BrowseCall> browseCalls;
  std::function<void(const std::string&)> strictFail;
  std::vector<testing::MessageBoxCall> calls;
  std::deque<std::function<void(TForm&)>> modal;
  std::deque<std::function<void()>> run;
  std::deque<std::function<void(TPopupMenu&, int, int)>> popup;
  std::vector<testing::PopupCall> popups;
  int modalCount = 0;
};

ScriptState& Script();

// In strict mode, reports what nobody answered.
void Unanswered(const std::string& what);

// Queues fn to run on the message loop.
void Post(std::function<void()> fn);

}  // namespace vcl::detail

#endif
