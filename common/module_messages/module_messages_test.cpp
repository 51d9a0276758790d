/*
 * Runs method and event channels end to end, with a host side and a client side joined by one
 * Messenger per test. Handlers and streams are set up on the host side, calls and listens come
 * from the client side, and the tests compare what arrives. They count on a reply given inside the
 * handler reaching the caller before invokeMethod returns, so results are checked straight after
 * the call.
 */
#include <gtest/gtest.h>

#include "common/module_messages/event_channel.h"
#include "common/module_messages/method_channel.h"

namespace common::module_messages {
namespace {

class ChannelsTest : public ::testing::Test {
 protected:
  // Declared first: the channels keep references into it and must be destroyed before it.
  Messenger messenger_;
  MethodChannel host_{messenger_.hostSide(), "test/methods"};
  MethodChannel client_{messenger_.clientSide(), "test/methods"};

  // The callback writes to a local, so the reply has to come before this returns. If none does,
  // the expectation fails and the error "none" is returned in place of reading an empty optional.
  MethodReply call(const std::string& method, const Value& arg = {}) {
    std::optional<MethodReply> got;
    client_.invokeMethod(method, arg, [&](const MethodReply& r) { got = r; });
    EXPECT_TRUE(got.has_value()) << "no reply to " << method;
    return got.value_or(MethodReply(MethodError{"none", "none", std::nullopt}));
  }
};

TEST_F(ChannelsTest, RepliesReachTheCallerAsGiven) {
  host_.setMethodCallHandler([](const MethodCall& c, MethodResult r) {
    if (c.method == "echo") {
      r.success(c.argument);
    } else if (c.method == "fail") {
      r.error("Code", "Message", Value(ValueMap{{"k", Value(1)}}));
    } else if (c.method == "silent") {
      // Dropping the result unanswered.
    } else if (c.method == "twice") {
      r.success(Value(1));
      // The first success emptied the result, so this one finds no reply to send and the caller
      // sees 1.
      r.success(Value(2));
    } else {
      r.notImplemented();
    }
  });
  struct Row {
    const char* name;
    std::string method;
    Value arg;
    MethodReply want;
  };
  const std::vector<Row> rows = {
      {"success echoes a map", "echo", Value(ValueMap{{"a", Value("b")}}),
       MethodReply(Value(ValueMap{{"a", Value("b")}}))},
      {"error with details", "fail", Value(),
       MethodReply(MethodError{"Code", "Message", Value(ValueMap{{"k", Value(1)}})})},
      {"unknown method", "nope", Value(), MethodReply(NotImplemented{})},
      {"unanswered", "silent", Value(), MethodReply(NotImplemented{})},
      {"first answer wins", "twice", Value(), MethodReply(Value(1))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(call(row.method, row.arg), row.want);
  }
}

TEST_F(ChannelsTest, ChannelWithoutHandlerIsNotImplemented) {
  EXPECT_EQ(call("anything"), MethodReply(NotImplemented{}));
  host_.setMethodCallHandler([](const MethodCall&, MethodResult r) { r.success(); });
  EXPECT_EQ(call("anything"), MethodReply(Value()));
  // An empty handler removes the registration, so the next call is answered as if none had been
  // set.
  host_.setMethodCallHandler(nullptr);
  EXPECT_EQ(call("anything"), MethodReply(NotImplemented{}));
}

TEST_F(ChannelsTest, HandlerGetsItsOwnCopyOfTheValue) {
  const Value* seen = nullptr;
  Value arg(ValueList{Value("x")});
  host_.setMethodCallHandler([&](const MethodCall& c, MethodResult r) {
    seen = &c.argument;
    r.success();
  });
  call("m", arg);
  // Compares addresses alone: the argument is encoded and decoded on the way, so the handler sees
  // another object. That object is gone by now, so seen must not be dereferenced.
  EXPECT_NE(seen, &arg);
}

TEST_F(ChannelsTest, LateAnswerArrives) {
  std::optional<MethodResult> pending;
  // Moving the result out keeps the call open after the handler returns; the moved-from result has
  // nothing left to answer in its destructor.
  host_.setMethodCallHandler([&](const MethodCall&, MethodResult r) { pending.emplace(std::move(r)); });
  std::optional<MethodReply> got;
  client_.invokeMethod("later", Value(), [&](const MethodReply& r) { got = r; });
  EXPECT_FALSE(got.has_value());
  pending->success(Value("done"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, MethodReply(Value("done")));
}

// Counts listens and cancels and keeps the latest sink, so a test can emit events after onListen
// has returned. A refused listen is still counted, but its sink is not stored and dies with the
// call.
class RecordingStream : public StreamHandler {
 public:
  std::optional<MethodError> onListen(const Value& arg, std::unique_ptr<EventSink> events) override {
    ++listens;
    last_listen_arg = arg;
    if (refuse_listen) return MethodError{"listen_failed", "refused", std::nullopt};
    sink = std::move(events);
    return std::nullopt;
  }
  std::optional<MethodError> onCancel(const Value&) override {
    ++cancels;
    return std::nullopt;
  }
  int listens = 0;
  int cancels = 0;
  bool refuse_listen = false;
  Value last_listen_arg;
  std::unique_ptr<EventSink> sink;
};

class EventChannelTest : public ::testing::Test {
 protected:
  EventChannelTest() { server_.setStreamHandler(handler_); }

  // Each set of callbacks appends to the same members, so two listens in one test share their
  // results.
  EventHandlers record() {
    return EventHandlers{
        [this](const Value& v) { events_.push_back(v); },
        [this](const MethodError& e) { errors_.push_back(e); },
        [this] { ++done_; },
    };
  }

  Messenger messenger_;
  std::shared_ptr<RecordingStream> handler_ = std::make_shared<RecordingStream>();
  EventChannel server_{messenger_.hostSide(), "test/events"};
  EventStream stream_{messenger_.clientSide(), "test/events"};
  std::vector<Value> events_;
  std::vector<MethodError> errors_;
  int done_ = 0;
};

TEST_F(EventChannelTest, EventsFlowInOrderUntilCancelThenAreDropped) {
  std::optional<MethodReply> listen_reply;
  stream_.listen(Value("arg"), record(), [&](const MethodReply& r) { listen_reply = r; });
  ASSERT_EQ(listen_reply, MethodReply(Value()));
  EXPECT_EQ(handler_->last_listen_arg, Value("arg"));
  handler_->sink->success(Value("one"));
  handler_->sink->success(Value("two"));
  handler_->sink->error("E", "bad");
  EXPECT_EQ(events_, (std::vector<Value>{Value("one"), Value("two")}));
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].code, "E");

  std::optional<MethodReply> cancel_reply;
  stream_.cancel(Value(), [&](const MethodReply& r) { cancel_reply = r; });
  EXPECT_EQ(cancel_reply, MethodReply(Value()));
  EXPECT_EQ(handler_->cancels, 1);
  // The handler still owns its sink after the cancel; the event must be dropped on the way,
  // leaving the count at two.
  handler_->sink->success(Value("after cancel"));
  EXPECT_EQ(events_.size(), 2u);
}

TEST_F(EventChannelTest, EndOfStreamReachesTheListener) {
  stream_.listen(Value(), record());
  handler_->sink->endOfStream();
  EXPECT_EQ(done_, 1);
}

TEST_F(EventChannelTest, RefusedListenAnswersTheErrorAndDeliversNothing) {
  handler_->refuse_listen = true;
  std::optional<MethodReply> reply;
  stream_.listen(Value(), record(), [&](const MethodReply& r) { reply = r; });
  EXPECT_EQ(reply, MethodReply(MethodError{"listen_failed", "refused", std::nullopt}));
  std::optional<MethodReply> cancel_reply;
  stream_.cancel(Value(), [&](const MethodReply& r) { cancel_reply = r; });
  // With no stream open, cancel must answer an error and leave onCancel uncalled.
  ASSERT_TRUE(cancel_reply && std::holds_alternative<MethodError>(*cancel_reply));
  EXPECT_EQ(handler_->cancels, 0);
}

TEST_F(EventChannelTest, SecondListenCancelsTheFirstStream) {
  stream_.listen(Value(), record());
  // Moved out because the second onListen assigns sink, which would destroy the first one before
  // it could send its stale event.
  auto first_sink = std::move(handler_->sink);
  stream_.listen(Value(), record());
  EXPECT_EQ(handler_->cancels, 1);
  EXPECT_EQ(handler_->listens, 2);
  first_sink->success(Value("stale"));
  handler_->sink->success(Value("fresh"));
  EXPECT_EQ(events_, std::vector<Value>{Value("fresh")});
}

TEST_F(EventChannelTest, OtherMethodsAreNotImplemented) {
  // A plain method channel on the event channel's name lets the test send a method of its own
  // choice to the stream's server side.
  MethodChannel raw(messenger_.clientSide(), "test/events");
  std::optional<MethodReply> reply;
  raw.invokeMethod("pause", Value(), [&](const MethodReply& r) { reply = r; });
  EXPECT_EQ(reply, MethodReply(NotImplemented{}));
}

}  // namespace
}  // namespace common::module_messages
