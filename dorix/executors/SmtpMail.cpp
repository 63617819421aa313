#include "dorix/executors/SmtpMail.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int kReplyTimeoutSeconds = 30;
// A reply line longer than this, or a reply of more lines, is not an SMTP server's.
constexpr size_t kMaxReplyLine = 2048;
constexpr int kMaxReplyLines = 100;
// A subject of plain ASCII up to this length goes as it is (a header line stays far below the
// 998-byte limit).
constexpr size_t kMaxPlainSubject = 200;
// Bytes of UTF-8 per encoded word: 45 bytes make 60 Base64 characters, and the word with its
// "=?UTF-8?B?" and "?=" stays below 75 characters.
constexpr size_t kEncodedWordBytes = 45;
// Quoted-printable lines are cut before 76 characters.
constexpr size_t kQpLine = 75;

std::string Base64(const std::string& bytes) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                       (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                       (two ? static_cast<uint8_t>(bytes[i + 1]) << 8 : 0);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += two ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool IsPlainHeaderText(const std::string& text) {
  if (text.size() > kMaxPlainSubject) {
    return false;
  }
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) {
      return false;
    }
  }
  // "=?" would read as the start of an encoded word.
  return text.find("=?") == std::string::npos;
}

// The subject as encoded words, cut at UTF-8 character boundaries, folded onto lines of their
// own.
std::string EncodedWords(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = std::min(text.size(), at + kEncodedWordBytes);
    while (end < text.size() && end > at + 1 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) {
      --end;
    }
    if (!out.empty()) {
      out += "\r\n ";
    }
    out += "=?UTF-8?B?" + Base64(text.substr(at, end - at)) + "?=";
    at = end;
  }
  return out;
}

// The body in quoted-printable, CRLF line ends, each line dot-stuffed.
std::string QuotedPrintableBody(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::string line;
  const auto end_line = [&](bool hard) {
    if (!line.empty() && line[0] == '.') {
      line.insert(0, 1, '.');
    }
    out += line;
    out += hard ? "\r\n" : "=\r\n";
    line.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    if (c == '\n') {
      // A blank or tab at the end of a line would be lost on the way: it is encoded.
      if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        const uint8_t last = static_cast<uint8_t>(line.back());
        line.pop_back();
        line += '=';
        line += kHex[last >> 4];
        line += kHex[last & 15];
      }
      end_line(true);
      continue;
    }
    std::string piece;
    if ((c >= 0x21 && c <= 0x7E && c != '=') || c == ' ' || c == '\t') {
      piece = static_cast<char>(c);
    } else {
      piece = {'=', kHex[c >> 4], kHex[c & 15]};
    }
    if (line.size() + piece.size() > kQpLine) {
      end_line(false);
    }
    line += piece;
  }
  if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
    line += "=";  // a soft break keeps the trailing blank
    end_line(false);
  } else if (!line.empty()) {
    end_line(true);
  }
  return out;
}

class SmtpConnection {
 public:
  ~SmtpConnection() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  bool Connect(const SmtpServer& server, std::string* why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(server.host.c_str(), server.port.c_str(), &hints, &found);
        rc != 0) {
      *why = "the mail server " + Name(server) + " cannot be found: " + gai_strerror(rc);
      return false;
    }
    int error = 0;
    for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
      const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) {
        error = errno;
        continue;
      }
      timeval limit{kReplyTimeoutSeconds, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
        fd_ = fd;
      } else {
        error = errno;
        ::close(fd);
      }
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) {
      *why = "the mail server " + Name(server) + " cannot be reached: " + std::strerror(error);
      return false;
    }
    name_ = Name(server);
    return true;
  }

  // Sends |line| (CRLF added) and reads the reply; true when its code is one of |ok| (one or two
  // three-digit codes, "" for none).
  bool Step(const std::string& line, const char* ok, const char* ok2, const char* what,
            std::string* why) {
    if (!line.empty() && !Send(line + "\r\n")) {
      *why = "the mail server " + name_ + " went away during " + what + ": " + std::strerror(errno);
      return false;
    }
    return Expect(ok, ok2, what, why);
  }

  bool Send(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return false;
      }
      at += static_cast<size_t>(n);
    }
    return true;
  }

  bool Expect(const char* ok, const char* ok2, const char* what, std::string* why) {
    std::string code;
    std::string text;
    if (!ReadReply(&code, &text)) {
      *why = "the mail server " + name_ + " gave no reply to " + what;
      return false;
    }
    if (code == ok || (ok2 != nullptr && code == ok2)) {
      return true;
    }
    *why = "the mail server " + name_ + " refused " + what + ": " + code + " " + text;
    return false;
  }

  const std::string& name() const { return name_; }

 private:
  static std::string Name(const SmtpServer& server) {
    const bool v6 = server.host.find(':') != std::string::npos;
    return (v6 ? "[" + server.host + "]" : server.host) + ":" + server.port;
  }

  // One reply: lines "ddd-text" go on, "ddd text" (or "ddd") ends it.
  bool ReadReply(std::string* code, std::string* text) {
    for (int lines = 0; lines < kMaxReplyLines; ++lines) {
      std::string line;
      if (!ReadLine(&line) || line.size() < 3 || !std::isdigit(static_cast<uint8_t>(line[0])) ||
          !std::isdigit(static_cast<uint8_t>(line[1])) ||
          !std::isdigit(static_cast<uint8_t>(line[2])) ||
          (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
        return false;
      }
      *code = line.substr(0, 3);
      *text = line.size() > 4 ? line.substr(4) : "";
      if (line.size() == 3 || line[3] == ' ') {
        return true;
      }
    }
    return false;
  }

  bool ReadLine(std::string* line) {
    while (true) {
      const size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        *line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return true;
      }
      if (buffer_.size() > kMaxReplyLine) {
        return false;
      }
      char chunk[512];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return false;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  int fd_ = -1;
  std::string name_;
  std::string buffer_;
};

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
    return "localhost";
  }
  return name;
}

std::string MailDate() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64] = {};
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return text;
}

std::string MessageId() {
  std::string id;
  static const char kHex[] = "0123456789abcdef";
  uint8_t bytes[12] = {};
  if (FILE* random = std::fopen("/dev/urandom", "rb")) {
    if (std::fread(bytes, 1, sizeof bytes, random) != sizeof bytes) {
      std::memset(bytes, 0, sizeof bytes);
    }
    std::fclose(random);
  }
  for (const uint8_t b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return "<" + std::to_string(std::time(nullptr)) + "." + id + "@" + HostName() + ">";
}

}  // namespace

SmtpServer SmtpServerFromEnvironment() {
  SmtpServer server{"localhost", "25"};
  const char* value = std::getenv("DORIX_SMTP_SERVER");
  if (value == nullptr || *value == '\0') {
    return server;
  }
  std::string text = value;
  if (text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) {
      return SmtpServer{"", ""};
    }
    server.host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') {
        return SmtpServer{"", ""};
      }
      server.port = text.substr(close + 2);
    }
  } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
    server.host = text.substr(0, colon);
    server.port = text.substr(colon + 1);
  } else {
    server.host = text;
  }
  if (server.port.empty()) {
    server.port = "25";
  }
  return server;
}

std::string SmtpSenderFromEnvironment() {
  const char* value = std::getenv("DORIX_MAIL_FROM");
  return value != nullptr && *value != '\0' ? value : "dorix@" + HostName();
}

bool IsMailAddress(const std::string& address) {
  if (address.empty() || address.size() > 254) {
    return false;
  }
  for (const char c : address) {
    if (c <= 0x20 || c > 0x7E || c == '<' || c == '>' || c == ',' || c == '"') {
      return false;
    }
  }
  const size_t at = address.find('@');
  return at != std::string::npos && at > 0 && at + 1 < address.size() &&
         address.find('@', at + 1) == std::string::npos;
}

std::string FormatSmtpMessage(const SmtpMail& mail, const std::string& date,
                              const std::string& message_id) {
  std::string to;
  for (const std::string& address : mail.to) {
    to += (to.empty() ? "" : ",\r\n ") + address;
  }
  std::string message = "From: " + mail.from + "\r\n" + "To: " + to + "\r\n" + "Subject: " +
                        (IsPlainHeaderText(mail.subject) ? mail.subject : EncodedWords(mail.subject)) +
                        "\r\n" + "Date: " + date + "\r\n" + "Message-ID: " + message_id + "\r\n" +
                        "MIME-Version: 1.0\r\n" + "Content-Type: text/plain; charset=UTF-8\r\n" +
                        "Content-Transfer-Encoding: quoted-printable\r\n" + "\r\n";
  message += QuotedPrintableBody(mail.text);
  message += ".\r\n";
  return message;
}

bool SendSmtpMail(const SmtpServer& server, const SmtpMail& mail, std::string* out_why) {
  if (server.host.empty()) {
    *out_why = "DORIX_SMTP_SERVER names no mail server (host[:port] or [address]:port)";
    return false;
  }
  if (!IsMailAddress(mail.from)) {
    *out_why = "the sender \"" + mail.from + "\" is not a mail address (DORIX_MAIL_FROM)";
    return false;
  }
  SmtpConnection smtp;
  if (!smtp.Connect(server, out_why) || !smtp.Expect("220", nullptr, "the connection", out_why)) {
    return false;
  }
  const std::string host = HostName();
  std::string ignored;
  if (!smtp.Step("EHLO " + host, "250", nullptr, "EHLO", &ignored) &&
      !smtp.Step("HELO " + host, "250", nullptr, "HELO", out_why)) {
    return false;
  }
  if (!smtp.Step("MAIL FROM:<" + mail.from + ">", "250", nullptr, "the sender", out_why)) {
    return false;
  }
  for (const std::string& address : mail.to) {
    if (!smtp.Step("RCPT TO:<" + address + ">", "250", "251", ("the recipient " + address).c_str(),
                   out_why)) {
      return false;
    }
  }
  if (!smtp.Step("DATA", "354", nullptr, "DATA", out_why)) {
    return false;
  }
  if (!smtp.Send(FormatSmtpMessage(mail, MailDate(), MessageId()))) {
    *out_why = "the mail server " + smtp.name() + " went away during the message";
    return false;
  }
  if (!smtp.Expect("250", nullptr, "the message", out_why)) {
    return false;
  }
  (void)smtp.Step("QUIT", "221", nullptr, "QUIT", &ignored);
  return true;
}
