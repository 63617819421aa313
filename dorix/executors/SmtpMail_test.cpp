#include "dorix/executors/SmtpMail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string Body(const std::string& message) {
  const size_t start = message.find("\r\n\r\n");
  return start == std::string::npos ? "" : message.substr(start + 4);
}

std::string Header(const std::string& message, const std::string& name) {
  const std::string head = message.substr(0, message.find("\r\n\r\n") + 2);
  const size_t at = head.find("\r\n" + name + ": ");
  const size_t from = at == std::string::npos ? (head.rfind(name + ": ", 0) == 0 ? 0 : head.npos)
                                              : at + 2;
  if (from == std::string::npos) {
    return "";
  }
  size_t end = head.find("\r\n", from);
  while (end != std::string::npos && end + 2 < head.size() && head[end + 2] == ' ') {
    end = head.find("\r\n", end + 2);
  }
  return head.substr(from + name.size() + 2, end - from - name.size() - 2);
}

// The body travels quoted-printable, dot-stuffed, with CRLF line ends, and ends with the lone
// dot: no text of the statement can end the message early or break a line of it.
TEST(SmtpMailTest, TheBodyCannotEndTheMessageOrLoseItsBytes) {
  const struct {
    const char* why;
    std::string text;
    std::string body;
  } cases[] = {
      {"plain lines get CRLF", "one\ntwo\n", "one\r\ntwo\r\n.\r\n"},
      {"CRLF stays CRLF", "one\r\ntwo", "one\r\ntwo\r\n.\r\n"},
      {"a lone dot line is doubled", "a\n.\nb", "a\r\n..\r\nb\r\n.\r\n"},
      {"a line that starts with a dot", ".hidden", "..hidden\r\n.\r\n"},
      {"an equals sign is encoded", "a=b", "a=3Db\r\n.\r\n"},
      {"a trailing blank is kept", "end \nnext", "end=20\r\nnext\r\n.\r\n"},
      {"UTF-8 is encoded", "gr\xc3\xbc\xc3\x9f", "gr=C3=BC=C3=9F\r\n.\r\n"},
      {"a bare CR is encoded", "a\rb", "a=0Db\r\n.\r\n"},
      {"a long line is cut softly", std::string(100, 'x'),
       std::string(75, 'x') + "=\r\n" + std::string(25, 'x') + "\r\n.\r\n"},
      {"empty text", "", ".\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SmtpMail mail{"dorix@host", {"ann@example.com"}, "Hello", c.text};
    EXPECT_EQ(Body(FormatSmtpMessage(mail, "Thu, 17 Dec 2026 10:00:00 +0000", "<1@host>")),
              c.body);
  }
}

// A subject goes as it is only when it is short printable ASCII; any other (a line end that
// would start a header of its own among them) goes as encoded words that hold no line end.
TEST(SmtpMailTest, ASubjectCannotAddAHeader) {
  const struct {
    std::string subject;
    std::string header;
  } cases[] = {
      {"Quarterly report", "Quarterly report"},
      {"x\r\nBcc: eve@example.com", "=?UTF-8?B?eA0KQmNjOiBldmVAZXhhbXBsZS5jb20=?="},
      {"Gr\xc3\xbc\xc3\x9f""e", "=?UTF-8?B?R3LDvMOfZQ==?="},
      {"=?UTF-8?B?QQ==?=", "=?UTF-8?B?PT9VVEYtOD9CP1FRPT0/PQ==?="},
      // 46 bytes: two words, the second folded onto a line of its own.
      {std::string(46, 'a') + "\n",
       "=?UTF-8?B?" "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh" "?=\r\n "
       "=?UTF-8?B?YQo=?="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    SmtpMail mail{"dorix@host", {"ann@example.com", "bob@example.org"}, c.subject, "text"};
    const std::string message = FormatSmtpMessage(mail, "date", "<1@host>");
    EXPECT_EQ(Header(message, "Subject"), c.header);
    EXPECT_EQ(Header(message, "To"), "ann@example.com,\r\n bob@example.org");
    EXPECT_EQ(message.find("\r\nBcc:"), std::string::npos);
  }
}

TEST(SmtpMailTest, OnlyAddressesThatCannotChangeTheEnvelopeAreTaken) {
  const struct {
    const char* address;
    bool taken;
  } cases[] = {
      {"ann@example.com", true},
      {"first.last+tag@sub.example.org", true},
      {"", false},
      {"ann", false},                      // no domain
      {"@example.com", false},             // no local part
      {"ann@", false},
      {"ann@b@c", false},                  // two at signs
      {"ann@example.com>\r\nRCPT TO:<eve@example.com", false},
      {"ann @example.com", false},         // a blank
      {"<ann@example.com>", false},
      {"ann@example.com,eve@example.com", false},
      {"\"ann\"@example.com", false},
      {"ann@ex\xc3\xa4mple.com", false},   // not ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(IsMailAddress(c.address), c.taken);
  }
  EXPECT_FALSE(IsMailAddress(std::string(250, 'a') + "@b.cd"));
}

TEST(SmtpMailTest, TheServerComesFromTheEnvironment) {
  const struct {
    const char* value;  // null: unset
    const char* host;
    const char* port;
  } cases[] = {
      {nullptr, "localhost", "25"},
      {"", "localhost", "25"},
      {"mail.example.com", "mail.example.com", "25"},
      {"127.0.0.1:2525", "127.0.0.1", "2525"},
      {"[::1]:2526", "::1", "2526"},
      {"[::1]", "::1", "25"},
      {"[::1", "", ""},
      {"[::1]x", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    if (c.value == nullptr) {
      unsetenv("DORIX_SMTP_SERVER");
    } else {
      setenv("DORIX_SMTP_SERVER", c.value, 1);
    }
    const SmtpServer server = SmtpServerFromEnvironment();
    EXPECT_EQ(server.host, c.host);
    EXPECT_EQ(server.port, c.port);
  }
  unsetenv("DORIX_SMTP_SERVER");
  std::string why;
  EXPECT_FALSE(SendSmtpMail(SmtpServer{"", ""}, SmtpMail{"a@b", {"c@d"}, "", ""}, &why));
  EXPECT_NE(why.find("DORIX_SMTP_SERVER"), std::string::npos) << why;
}

}  // namespace
