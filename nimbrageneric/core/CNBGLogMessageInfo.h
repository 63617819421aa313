// CNBGLogMessageInfo: one message of a component library on its way to the logs.
//
//   CNBGLogMessageInfo message(0, 16);
//   message.SetLocation("class CNBGI18NString", __FILE__, __LINE__);
//   message.SetTextByCode("NBS8N001E");
//   CNBGenGplLogger::GetInstance()->Log(message);
#ifndef NIMBRAGENERIC_CNBGLOGMESSAGEINFO_H
#define NIMBRAGENERIC_CNBGLOGMESSAGEINFO_H

#include <cstdint>
#include <string>

class CNBGLogMessageInfo {
 public:
  // The text setters format into this many bytes (the last one the terminating zero).
  static constexpr int kTextBufferSize = 4096;

  CNBGLogMessageInfo(int64_t id, uint32_t mask);
  virtual ~CNBGLogMessageInfo() = default;

  // Formats at most 4095 characters; message number 0.
  void SetText(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The catalogue's text of `code` formatted with the arguments; message number = the
  // catalogue's number of the code.
  void SetTextByCode(const char* code, ...);
  // The text as given; message number 0.
  void SetRawText(const std::string& text);
  void SetLocation(const std::string& className, const std::string& sourceFile, int32_t line);
  void SetUseFirstPrefix(bool flag) { m_useFirstPrefix = flag; }
  void SetUseSecondPrefix(bool flag) { m_useSecondPrefix = flag; }

  // Used by the component logger.
  void SetTargetMask(uint32_t mask) { m_targetMask = mask; }
  void SetTextValue(const std::string& text) { m_text = text; }

  int64_t GetId() const { return m_id; }
  const std::string& GetText() const { return m_text; }
  uint32_t GetMask() const { return m_mask; }
  uint32_t GetTargetMask() const { return m_targetMask; }
  const std::string& GetClassName() const { return m_className; }
  const std::string& GetSourceFile() const { return m_sourceFile; }
  int32_t GetLine() const { return m_line; }
  bool GetUseFirstPrefix() const { return m_useFirstPrefix; }
  bool GetUseSecondPrefix() const { return m_useSecondPrefix; }
  int32_t GetMessageNumber() const { return m_messageNumber; }

 private:
  int64_t m_id;
  uint32_t m_mask;
  uint32_t m_targetMask = 0;
  std::string m_text;
  std::string m_className;
  std::string m_sourceFile;
  int32_t m_line;
  bool m_useFirstPrefix = true;
  bool m_useSecondPrefix = true;
  int32_t m_messageNumber = 0;
};

#endif  // NIMBRAGENERIC_CNBGLOGMESSAGEINFO_H
