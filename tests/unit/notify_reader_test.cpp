#include "app/notify_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tuvir::app {
namespace {

using ::testing::HasSubstr;

struct Accepted {
  std::string body;
  std::vector<NotifyEvent> events;
};

NotifyEvent ev(std::string type, std::string text, std::optional<std::string> task = std::nullopt,
               std::optional<std::string> note = std::nullopt) {
  return {std::move(type), std::move(text), std::move(task), std::move(note)};
}

TEST(NotifyReader, AcceptsEveryFormOfAReply) {
  const std::vector<Accepted> cases = {
      {R"({"events":[]})", {}},
      {" \t\r\n{\"events\" : [ ] }\r\n\t ", {}},
      {R"({"events":[{"type":"deadline","text":"Сдать отчёт","taskId":"t1","noteId":"n1"}]})",
       {ev("deadline", "Сдать отчёт", "t1", "n1")}},
      // Keys in any order; unknown keys skipped with values of any type, even record-like ones.
      {R"({"x":{"events":1,"events":2},"events":[{"noteId":"n","extra":[1,{"type":2}],)"
       R"("text":"t","type":"k","z":true,"z":false}],"y":null,"w":-1.5e3})",
       {ev("k", "t", std::nullopt, "n")}},
      // null in an optional field is the same as absent.
      {R"({"events":[{"type":"a","text":"b","taskId":null,"noteId":null}]})", {ev("a", "b")}},
      // Texts exactly as received: empty strings, escapes, any kind.
      {R"({"events":[{"type":"","text":"","taskId":""}]})", {ev("", "", "")}},
      {R"({"events":[{"type":"\u043f\ud83d\ude00","text":"a\"\\\/\n\u0000"}]})",
       {ev("п😀", std::string("a\"\\/\n\0", 6))}},
      // Array forms, for the reply and for each event, mixed with object forms.
      {R"([[["k","t",null,"n"],{"type":"k2","text":"t2"},["k3","t3","1",null]]])",
       {ev("k", "t", std::nullopt, "n"), ev("k2", "t2"), ev("k3", "t3", "1")}},
      {R"({"events":[["a","b",null,null]]})", {ev("a", "b")}},
      // Order of events kept.
      {R"({"events":[{"type":"1","text":"a"},{"type":"2","text":"b"},{"type":"3","text":"c"}]})",
       {ev("1", "a"), ev("2", "b"), ev("3", "c")}},
  };
  for (const auto& c : cases) {
    auto reply = parse_notify_response(c.body);
    ASSERT_TRUE(reply.has_value()) << c.body << ": " << reply.error();
    EXPECT_EQ(reply->events, c.events) << c.body;
  }
}

TEST(NotifyReader, RefusesEveryBreachOfTheRules) {
  const std::vector<std::string> cases = {
      // Not one JSON value alone.
      "",
      "   \n",
      R"({"events":[]} x)",
      R"({"events":[]}{"events":[]})",
      R"({"events":[]},)",
      "\xEF\xBB\xBF{\"events\":[]}",  // a byte-order mark
      std::string("{\"events\":[]}\0junk", 18),  // the parser would stop at the NUL
      std::string("{\"events\":[]}\0", 14),
      "\f{\"events\":[]}",
      "\xC2\xA0{\"events\":[]}",  // whitespace that JSON does not allow
      R"(/*c*/{"events":[]})",
      R"({"events":[]}//c)",
      R"({"events":[],})",
      "{\"events\":[]",
      // Keys exact, required keys, no key twice.
      R"({})",
      R"({"Events":[]})",
      R"({"events ":[]})",
      R"({"events":[],"events":[]})",
      R"({"events":[{"text":"t"}]})",
      R"({"events":[{"type":"k"}]})",
      R"({"events":[{"Type":"k","text":"t"}]})",
      R"({"events":[{"type":"a","type":"b","text":"t"}]})",
      R"({"events":[{"type":"a","text":"t","taskId":null,"taskId":"1"}]})",
      R"({"events":[{"type":"a","text":"t","noteId":"1","noteId":"1"}]})",
      // Null where it is refused; wrong types.
      R"({"events":null})",
      R"({"events":{}})",
      R"({"events":"[]"})",
      R"({"events":[{"type":null,"text":"t"}]})",
      R"({"events":[{"type":"k","text":null}]})",
      R"({"events":[{"type":"k","text":"t","taskId":7}]})",
      R"({"events":[{"type":"k","text":{},"taskId":"7"}]})",
      R"({"events":[{"type":["k"],"text":"t"}]})",
      R"({"events":[{"type":"k","text":"t","noteId":false}]})",
      R"({"events":["k"]})",
      R"({"events":[null]})",
      R"({"events":[1]})",
      R"("events")",
      "1",
      "null",
      "true",
      "[]",
      R"([[],[]])",
      R"([null])",
      R"([{}])",
      // Event arrays of the wrong length or with wrong field types.
      R"({"events":[[]]})",
      R"({"events":[["k","t"]]})",
      R"({"events":[["k","t",null]]})",
      R"({"events":[["k","t",null,null,null]]})",
      R"({"events":[[1,"t",null,null]]})",
      R"({"events":[["k","t",1,null]]})",
      R"({"events":[["k",null,null,null]]})",
      // One bad event refuses the good ones with it.
      R"({"events":[{"type":"k","text":"t"},{"type":"k"}]})",
      // Not UTF-8.
      "{\"events\":[{\"type\":\"\xFF\",\"text\":\"t\"}]}",
      "{\"events\":[{\"type\":\"\xC0\xAF\",\"text\":\"t\"}]}",
      "{\"events\":[{\"type\":\"\xED\xA0\x80\",\"text\":\"t\"}]}",
      "{\"events\":[{\"type\":\"k\",\"text\":\"t\",\"x\":\"\xE2\x82\"}]}",
      R"({"events":[{"type":"\ud800","text":"t"}]})",
  };
  for (const auto& body : cases) {
    auto reply = parse_notify_response(body);
    EXPECT_FALSE(reply.has_value()) << body;
    if (!reply) {
      EXPECT_FALSE(reply.error().empty()) << body;
    }
  }
}

TEST(NotifyReader, RefusalNamesWhatWasExpected) {
  EXPECT_THAT(parse_notify_response("42").error(), HasSubstr("struct NotifyResponse"));
  EXPECT_THAT(parse_notify_response(R"({"events":["x"]})").error(),
              HasSubstr("struct NotifyEvent"));
  EXPECT_THAT(parse_notify_response(R"({"events":[["k"]]})").error(),
              HasSubstr("struct NotifyEvent"));
  EXPECT_THAT(parse_notify_response(R"({"events":[{"type":"a","type":"b","text":"t"}]})").error(),
              HasSubstr("type"));
}

TEST(NotifyReader, ANumberBeyondTheRangeOfADoubleIsAValueLikeAnyOther) {
  // Skipped under unknown keys, wherever they stand; strings that look like such numbers are
  // kept exactly.
  const std::vector<Accepted> accepted = {
      {R"({"events":[],"x":1e400})", {}},
      {R"({"x":-1E+999,"events":[{"type":"k","text":"t","big":[1e400,{"y":-1e400}]}],"z":1e-400})",
       {ev("k", "t")}},
      {"{\"n\":1" + std::string(400, '0') + ",\"events\":[]}", {}},
      {R"({"events":[{"type":"1e400","text":"a\"1e400\\","taskId":"-1e400"}],"x":1e400})",
       {ev("1e400", "a\"1e400\\", "-1e400")}},
  };
  for (const auto& c : accepted) {
    auto reply = parse_notify_response(c.body);
    ASSERT_TRUE(reply.has_value()) << c.body << ": " << reply.error();
    EXPECT_EQ(reply->events, c.events) << c.body;
  }
  // Under a known key, or where a record stands, it is a number of the wrong type; a malformed
  // number stays malformed.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"events":[{"type":"k","text":1e400}]})",
       "invalid type: a number, expected a string for field `text`"},
      {R"({"events":[{"type":"k","text":"t","taskId":-1e400}],"x":1e400})",
       "invalid type: a number, expected a string or null for field `taskId`"},
      {R"({"events":[1e400]})", "invalid type: a number, expected struct NotifyEvent"},
      {R"({"events":1e400})", "invalid type: a number, expected a sequence of struct NotifyEvent"},
      {"1e400", "invalid type: a number, expected struct NotifyResponse"},
      {R"([[],1e400])", "too many elements, expected struct NotifyResponse with 1 element"},
      {R"({"events":[]} 1e400)", "expected end of input"},
      {R"({"events":[],"x":01e400})", "syntax error"},
      {R"({"events":[],"x":1e400-1})", "number overflow"},
      {R"({"events":[],"x":1e400)", "syntax error"},
  };
  for (const auto& [body, fault] : refused) {
    auto reply = parse_notify_response(body);
    ASSERT_FALSE(reply.has_value()) << body;
    EXPECT_THAT(reply.error(), HasSubstr(fault)) << body;
  }
}

TEST(NotifyReader, EventsAloneAreAnArrayOfEvents) {
  auto events = parse_notify_events(R"( [{"type":"k","text":"t"},["a","b",null,"n"]] )");
  ASSERT_TRUE(events.has_value()) << events.error();
  EXPECT_EQ(*events, (std::vector{ev("k", "t"), ev("a", "b", std::nullopt, "n")}));
  EXPECT_EQ(parse_notify_events("[]").value(), std::vector<NotifyEvent>{});
  EXPECT_FALSE(parse_notify_events(R"({"events":[]})").has_value());
  EXPECT_FALSE(parse_notify_events("null").has_value());
  EXPECT_FALSE(parse_notify_events(R"([{"type":"k"}])").has_value());
}

}  // namespace
}  // namespace tuvir::app
