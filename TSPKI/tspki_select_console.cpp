// The numbered certificate choice on the console.
#include "TSPKI/tspki_select_console.h"

#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "TSPKI/tspki_cert.h"
#include "TSPKI/tspki_status.h"
#include "nimbrageneric/strings/NBGUtf8Char.h"

namespace tspki {
namespace {

constexpr char kCaption[] = "Tessaly - Authentication - Select Certificate";
// Answers longer than this are no number of the list.
constexpr size_t kMaxAnswer = 64;

// The name as a person reads it: the common name, else the organisation or unit, else the
// e-mail address, else the whole name.
std::string DisplayName(X509_NAME* name) {
  for (const int nid :
       {NID_commonName, NID_organizationName, NID_organizationalUnitName, NID_pkcs9_emailAddress}) {
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) {
      continue;
    }
    unsigned char* utf8 = nullptr;
    const int len =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (len >= 0) {
      std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
      OPENSSL_free(utf8);
      return text;
    }
  }
  char* text = TSPKI_NameToText(name, TSPKI_NAME_TEXT_FLAGS);
  std::string result = text != nullptr ? text : "";
  std::free(text);
  return result;
}

std::string Expiry(X509* cert) {
  struct tm utc = {};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &utc) != 1) {
    return "?";
  }
  const time_t when = timegm(&utc);
  struct tm local = {};
  localtime_r(&when, &local);
  char text[128];
  return std::strftime(text, sizeof(text), "%c", &local) > 0 ? std::string(text) : "?";
}

// |text| as a message may show it: a control byte (C0 or C1) and a byte that is no part of a
// UTF-8 character as "\xNN", so that an answer cannot steer the terminal that shows it.
std::string Shown(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string shown;
  for (size_t i = 0; i < text.size();) {
    const size_t n = NBGUtf8CharLength(bytes + i, text.size() - i);
    const bool control =
        n == 0 || bytes[i] < 0x20 || bytes[i] == 0x7F || NBGUtf8IsC1Control(bytes + i, n);
    const size_t len = n == 0 ? 1 : n;
    for (size_t k = 0; k < len; ++k) {
      if (control) {
        shown += "\\x";
        shown += kHex[bytes[i + k] >> 4];
        shown += kHex[bytes[i + k] & 0x0F];
      } else {
        shown += text[i + k];
      }
    }
    i += len;
  }
  return shown;
}

void Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

bool ReadConsoleLine(std::string& out_line) {
  out_line.clear();
  for (;;) {
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n != 1) {
      return false;
    }
    if (c == '\n') {
      if (!out_line.empty() && out_line.back() == '\r') {
        out_line.pop_back();
      }
      return true;
    }
    // The rest of an overlong line is read and dropped, so the next answer starts clean.
    if (out_line.size() <= kMaxAnswer) {
      out_line += c;
    }
  }
}

int ConsoleChoose(const std::vector<SelectTab>& tabs, bool ask_default, int32_t* out_default,
                  const AcceptChoice& accept) {
  std::vector<const StoreEntry*> numbered;
  std::string listing = std::string(kCaption) + "\n";
  for (const SelectTab& tab : tabs) {
    listing += "\n" + tab.caption + ":\n";
    if (tab.entries.empty()) {
      listing += "    (no certificates)\n";
    }
    for (const StoreEntry* entry : tab.entries) {
      numbered.push_back(entry);
      char number[16];
      std::snprintf(number, sizeof(number), "%4zu. ", numbered.size());
      X509* cert = entry->cert.get();
      listing += number;
      listing += "Issued To: " + DisplayName(X509_get_subject_name(cert)) +
                 " | Issued By: " + DisplayName(X509_get_issuer_name(cert)) +
                 " | Expiration Date: " + Expiry(cert) +
                 " | Friendly Name: " + entry->friendly_name + "\n";
    }
  }
  if (numbered.empty()) {
    return TSPKI_E_NO_CERTIFICATE;
  }
  Print(listing);
  // Answers written ahead (a pipe, a file) were meant for the questions in order: after a
  // refused one the next line is no second try at this question, so the choice ends there.
  const bool terminal = isatty(STDIN_FILENO) == 1;
  const auto refuse_piped = [](const std::string& reason) {
    std::fprintf(stderr, "%sThe answers do not come from a terminal: a refused answer ends the run.\n",
                 reason.c_str());
    return TSPKI_E_ANSWER_REFUSED;
  };
  for (;;) {
    Print("\nCertificate number (empty to cancel): ");
    std::string answer;
    if (!ReadConsoleLine(answer) || answer.empty()) {
      Print("\n");
      return TSPKI_E_CANCELLED;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long choice = std::strtoul(answer.c_str(), &end, 10);
    // The whole answer is the number: a NUL inside would end it early for strtoul.
    if (errno != 0 || end != answer.c_str() + answer.size() || end == answer.c_str() ||
        answer[0] == '-' || answer[0] == '+' || choice < 1 || choice > numbered.size()) {
      const std::string refusal = "There is no certificate number " + Shown(answer) + ".\n";
      if (!terminal) {
        Print("\n");
        return refuse_piped(refusal);
      }
      Print(refusal);
      continue;
    }
    const StoreEntry& entry = *numbered[choice - 1];
    const int rc = accept(entry);
    if (rc != TSPKI_OK) {
      char refusal[100];
      std::snprintf(refusal, sizeof refusal,
                    "The certificate cannot be used for authentication (code %d).\n", rc);
      if (!terminal) {
        return refuse_piped(refusal);
      }
      std::fputs(refusal, stderr);
      continue;
    }
    if (ask_default && out_default != nullptr) {
      Print("Set this certificate as default certificate? [y/N]: ");
      std::string yes;
      if (!ReadConsoleLine(yes)) {
        Print("\n");
        return TSPKI_E_CANCELLED;
      }
      *out_default = (yes == "y" || yes == "Y" || yes == "yes" || yes == "YES") ? 1 : 0;
    }
    return TSPKI_OK;
  }
}

}  // namespace tspki
