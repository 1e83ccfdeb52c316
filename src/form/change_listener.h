#pragma once
// What the toolkit layer is told when the core changes what a window shows, so it redraws what
// changed instead of looking for it. A source holds at most one listener; the source tells it
// synchronously, after the change is complete, so a change the listener makes in turn is told too.
// Neither side outlives the other unnoticed: a source that dies tells its listener it is gone,
// and a listener that dies first takes itself off (Listen(nullptr) on each source it listens to).

#include <cstddef>

namespace vel {

struct ArrivalFeed;
class Control;
class ConversationView;

enum class ControlChange {
  kValue,      // text, state, items or list index
  kSelection,  // a request to move the caret or select (the value may have changed too)
};

class ControlListener {
 public:
  virtual void ControlChanged(const Control& control, ControlChange what) = 0;
  // `control` is being destroyed: it is never told of again.
  virtual void ControlGone(const Control& control) = 0;

 protected:
  ~ControlListener() = default;
};

class ConversationListener {
 public:
  // Text was added at the end of the view, from offset `from` of its text.
  virtual void ConversationAdded(const ConversationView& view, std::size_t from) = 0;
  // The whole text was replaced or cleared; what was drawn of it is stale.
  virtual void ConversationReplaced(const ConversationView& view) = 0;
  // A line was given a note (ConversationView::Notes grew).
  virtual void ConversationNoted(const ConversationView& view) = 0;
  virtual void ConversationGone(const ConversationView& view) = 0;

 protected:
  ~ConversationListener() = default;
};

class ArrivalListener {
 public:
  // A chat line was announced: ArrivalFeed::count grew by one and last_line is that line.
  virtual void LineAnnounced(const ArrivalFeed& feed) = 0;
  // A desktop notice was asked for: notice_line is what it shows.
  virtual void NoticeAsked(const ArrivalFeed& feed) = 0;
  virtual void ArrivalsGone(const ArrivalFeed& feed) = 0;

 protected:
  ~ArrivalListener() = default;
};

}  // namespace vel
