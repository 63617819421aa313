// SmtpMail: one plain-text mail handed to an SMTP server, as MAILUSER sends it.
//
//   SmtpMail mail;
//   mail.from = "dorix@host";
//   mail.to = {"ann@example.com"};
//   mail.subject = "Quarterly report";
//   mail.text = "It is in the safe.";
//   std::string why;
//   if (!SendSmtpMail(SmtpServerFromEnvironment(), mail, &why)) { ...why... }
//
// The server is named by the session server's environment: DORIX_SMTP_SERVER "host[:port]"
// ("[v6address]:port" for an IPv6 address), else "localhost:25"; the sender by DORIX_MAIL_FROM,
// else "dorix@" and the machine's host name.
#ifndef DORIX_EXECUTORS_SMTPMAIL_H_
#define DORIX_EXECUTORS_SMTPMAIL_H_

#include <string>
#include <vector>

struct SmtpServer {
  std::string host;
  std::string port;
};

struct SmtpMail {
  std::string from;
  std::vector<std::string> to;
  std::string subject;  // UTF-8
  std::string text;     // UTF-8; line ends "\n" or "\r\n"
};

// The server of DORIX_SMTP_SERVER, else localhost:25. A value that names no host gives the
// empty host (SendSmtpMail then fails with the reason).
[[nodiscard]] SmtpServer SmtpServerFromEnvironment();
// The sender of DORIX_MAIL_FROM, else "dorix@<host name>".
[[nodiscard]] std::string SmtpSenderFromEnvironment();

// Whether |address| may stand in an SMTP envelope and a header: non-empty, at most 254 bytes,
// printable ASCII without blanks, angle brackets, commas or quotes, with one "@" that is neither
// first nor last.
[[nodiscard]] bool IsMailAddress(const std::string& address);

// The message as it goes after DATA (headers, blank line, quoted-printable body), with CRLF line
// ends, dot-stuffed and ended by the lone ".". The subject is sent as it is when it is short
// printable ASCII, else as UTF-8 encoded words, so that no byte of it can end the header.
[[nodiscard]] std::string FormatSmtpMessage(const SmtpMail& mail, const std::string& date,
                                            const std::string& message_id);

// Hands |mail| to |server| (greeting, EHLO or HELO, MAIL FROM, one RCPT TO per recipient, DATA,
// QUIT), each reply awaited for at most 30 seconds. False with |out_why| the reason (the
// server's own reply where it refused) when the mail was not accepted.
[[nodiscard]] bool SendSmtpMail(const SmtpServer& server, const SmtpMail& mail,
                                std::string* out_why);

#endif  // DORIX_EXECUTORS_SMTPMAIL_H_
