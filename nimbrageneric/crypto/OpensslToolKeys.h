// Test support: signature keys made by the openssl command-line tool, and runs of the tool
// over files in a private folder, so that signatures and key forms are checked against an
// implementation that is not ours. The keys are made once per test program (an RSA-4096 key
// takes a second or two) and the folder is removed at exit.
//
//   if (!OpensslTool::Available()) {
//     NB_PEER_UNAVAILABLE("openssl", testpeer::Installed("openssl"), OpensslTool::kMissing);
//   }
//   const OpensslKey& key = OpensslTool::Key(OpensslKeyKind::kRsa4096);
//   OpensslTool::Write("msg", message);
//   ASSERT_EQ(OpensslTool::Run("dgst -sha512 -sign " + key.private_pem + " -out sig msg"), 0);
#ifndef NIMBRAGENERIC_OPENSSLTOOLKEYS_H_
#define NIMBRAGENERIC_OPENSSLTOOLKEYS_H_

#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/TestPeer.h"

enum class OpensslKeyKind { kRsa4096, kP256 };

struct OpensslKey {
  std::string private_pem;  // file names inside the tool's folder
  std::string public_pem;
  std::vector<unsigned char> private_der;  // PKCS#1 RSAPrivateKey / RFC 5915 ECPrivateKey
  std::vector<unsigned char> public_der;   // PKCS#1 RSAPublicKey / SubjectPublicKeyInfo
};

class OpensslTool {
 public:
  static constexpr const char* kMissing =
      "\"openssl version\" failed (Debian package openssl): the signatures cannot be checked "
      "against the tool";

  static bool Available() {
    static const bool available = std::system("openssl version >/dev/null 2>&1") == 0;
    return available;
  }

  // Runs "openssl <args>" in the folder; the exit status (0 success).
  static int Run(const std::string& args) {
    const std::string command =
        "cd '" + Folder().Path() + "' && openssl " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static void Write(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::ofstream out(Folder().Path() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  static std::vector<unsigned char> Read(const std::string& name) {
    std::ifstream in(Folder().Path() + "/" + name, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
  }

  // The key of |kind|, made on first use of that kind. Empty DER when the tool failed.
  static const OpensslKey& Key(OpensslKeyKind kind) {
    if (kind == OpensslKeyKind::kRsa4096) {
      static const OpensslKey rsa =
          Make("rsa4096", "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out rsa4096.pem",
               "rsa -in rsa4096.pem -traditional -outform DER -out rsa4096.der",
               "rsa -in rsa4096.pem -RSAPublicKey_out -outform DER -out rsa4096.pub.der",
               "rsa -in rsa4096.pem -pubout -out rsa4096.pub.pem");
      return rsa;
    }
    static const OpensslKey p256 =
        Make("p256", "ecparam -name prime256v1 -genkey -noout -out p256.pem",
             "ec -in p256.pem -outform DER -out p256.der",
             "ec -in p256.pem -pubout -outform DER -out p256.pub.der",
             "ec -in p256.pem -pubout -out p256.pub.pem");
    return p256;
  }

  // Standard Base64 of |bytes|, no line breaks.
  static std::vector<unsigned char> Base64(const std::vector<unsigned char>& bytes) {
    std::string text(bytes.size() / 3 * 4 + 5, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    return std::vector<unsigned char>(text.begin(), text.begin() + n);
  }

 private:
  class TempFolder {
   public:
    TempFolder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "nbsigXXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
      }
    }
    ~TempFolder() {
      std::error_code ignored;
      if (!path_.empty()) {
        std::filesystem::remove_all(path_, ignored);
      }
    }
    const std::string& Path() const { return path_; }

   private:
    std::string path_;
  };

  static const TempFolder& Folder() {
    static const TempFolder folder;
    return folder;
  }

  static OpensslKey Make(const std::string& stem, const std::string& generate,
                         const std::string& private_der, const std::string& public_der,
                         const std::string& public_pem) {
    OpensslKey key;
    key.private_pem = stem + ".pem";
    key.public_pem = stem + ".pub.pem";
    if (Run(generate) == 0 && Run(private_der) == 0 && Run(public_der) == 0 &&
        Run(public_pem) == 0) {
      key.private_der = Read(stem + ".der");
      key.public_der = Read(stem + ".pub.der");
    }
    return key;
  }
};

#endif  // NIMBRAGENERIC_OPENSSLTOOLKEYS_H_
