// tsos_exception: the one exception type of the operating-system layer.
//
//   throw tsos_exception("Pipe create failed", errno);   // "Pipe create failed [32]"
//   catch (const std::exception& e) { error_text += e.what(); }
//
// Inside the layer every failure is one of these; the operations meant for
// callers catch it as a standard exception and return a result code instead.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class tsos_exception : public std::exception {
 public:
  // The message is `text` itself.
  explicit tsos_exception(const std::string& text);
  // `text` + " [" + `detail` + "]".
  tsos_exception(const std::string& text, const std::string& detail);
  // `text` + " [<number>]".
  tsos_exception(const std::string& text, int64_t number);
  // `text` + " [<first>,<second>]".
  tsos_exception(const std::string& text, int64_t first, int64_t second);

  tsos_exception(const tsos_exception&) = default;
  tsos_exception& operator=(const tsos_exception&) = default;
  ~tsos_exception() override;

  const char* what() const noexcept override;

 private:
  std::string m_message;
};
