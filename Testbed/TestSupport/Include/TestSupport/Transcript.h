// Golden transcripts: the text after a marker, compared whole against the expected text, line by
// line, with the first differing line named. Substring checks (Has, CountOf) are for text that is
// not ours to fix (host paths, times, peers' output). Host test code.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace testbed::test {

inline bool Has(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

inline size_t CountOf(const std::string &Text, const std::string &Part) {
  size_t Count = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + Part.size())) Count++;
  return Count;
}

// Text with every "\r\n" as "\n".
inline std::string UnixLineEnds(const std::string &Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t At = 0; At < Text.size(); At++) {
    if (Text[At] == '\r' && At + 1 < Text.size() && Text[At + 1] == '\n') continue;
    Out += Text[At];
  }
  return Out;
}

// The lines of Text (line ends "\n" or "\r\n"; no empty line after a last line end).
inline std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Out;
  std::string Unix = UnixLineEnds(Text);
  size_t Start = 0;
  while (Start < Unix.size()) {
    size_t End = Unix.find('\n', Start);
    if (End == std::string::npos) End = Unix.size();
    Out.push_back(Unix.substr(Start, End - Start));
    Start = End + 1;
  }
  return Out;
}

// The lines of Text that start with Prefix, in order, with the prefix removed.
inline std::vector<std::string> LinesStartingWith(const std::string &Text, const std::string &Prefix) {
  std::vector<std::string> Found;
  for (const std::string &Line : Lines(Text)) {
    if (Line.compare(0, Prefix.size(), Prefix) == 0) Found.push_back(Line.substr(Prefix.size()));
  }
  return Found;
}

// What follows the first Marker in Text; "<no MARKER>" when Text has none (so that a comparison
// with it fails, saying so).
inline std::string TextAfter(const std::string &Text, const std::string &Marker) {
  size_t At = Text.find(Marker);
  if (At == std::string::npos) return "<no " + Marker + ">";
  return Text.substr(At + Marker.size());
}

// What lies between the first Begin and the next End after it (End empty: to the end of Text).
inline std::string TextBetween(const std::string &Text, const std::string &Begin, const std::string &End) {
  std::string After = TextAfter(Text, Begin);
  if (End.empty()) return After;
  size_t At = After.find(End);
  return At == std::string::npos ? After : After.substr(0, At);
}

// Success when Actual is Expected, line for line ("\r\n" and "\n" alike); otherwise a failure
// that names the first differing line and shows both texts.
inline ::testing::AssertionResult SameTranscript(const std::string &Expected, const std::string &Actual) {
  std::vector<std::string> Want = Lines(Expected);
  std::vector<std::string> Got = Lines(Actual);
  if (Want == Got) return ::testing::AssertionSuccess();
  size_t Line = 0;
  while (Line < Want.size() && Line < Got.size() && Want[Line] == Got[Line]) Line++;
  ::testing::AssertionResult Failure = ::testing::AssertionFailure();
  Failure << "transcripts differ at line " << (Line + 1) << ":\n  expected: "
          << (Line < Want.size() ? "\"" + Want[Line] + "\"" : "<end>") << "\n  actual:   "
          << (Line < Got.size() ? "\"" + Got[Line] + "\"" : "<end>") << "\n--- expected ---\n"
          << UnixLineEnds(Expected) << "\n--- actual ---\n" << UnixLineEnds(Actual);
  return Failure;
}

}  // namespace testbed::test

// Compares a whole transcript (see SameTranscript).
#define EXPECT_TRANSCRIPT(Expected, Actual) EXPECT_TRUE(::testbed::test::SameTranscript(Expected, Actual))
