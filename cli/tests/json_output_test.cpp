// The commands' two ways to a JSON line write the same bytes: analyse writes its lines straight
// into a string, the other commands dump a document, and a reader must not tell them apart.
#include "cli/json_output.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace cli {
namespace {

std::string Dumped(const Json& document) {
  std::ostringstream out;
  WriteJsonLine(out, document);
  return out.str();
}

TEST(JsonOutputTest, TheWriterWritesWhatTheDocumentDumps) {
  // Plain text, the characters JSON escapes, control bytes, UTF-8 and bytes that are not UTF-8.
  const std::vector<std::string> texts{"",        "plain text", "quote \" and \\ backslash", "tab\tnew\nline\x01",
                                       "Caf\xC3\xA9", "cut \xC3",  "Latin-1 \xE9 alone",        "\x7F del"};
  for (const auto& text : texts) {
    Json document;
    document["text"] = text;
    document["count"] = 4294967295u;
    document["on"] = true;
    document["none"] = nullptr;
    document["rows"] = Json::array({Json{{"title", text}, {"value", "v"}}, Json{{"title", "t"}, {"value", text}}});
    document["inner"] = Json{{"empty", Json::array()}, {"off", false}};

    std::string line;
    JsonLineWriter writer(line);
    writer.Open();
    writer.String("text", text);
    writer.Number("count", 4294967295u);
    writer.Bool("on", true);
    writer.Null("none");
    writer.Array("rows");
    writer.Element();
    writer.String("title", text);
    writer.String("value", "v");
    writer.Close();
    writer.Element();
    writer.String("title", "t");
    writer.String("value", text);
    writer.Close();
    writer.Close(']');
    writer.Object("inner");
    writer.Array("empty");
    writer.Close(']');
    writer.Bool("off", false);
    writer.Close();
    writer.Close();
    line += '\n';
    EXPECT_EQ(line, Dumped(document)) << "for the text \"" << text << "\"";
  }
}

}  // namespace
}  // namespace cli
