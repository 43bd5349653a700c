// The managed bridge: native classes that each hold a handle to one object
// of the .NET stand-in (platform/base/dotnet), forwarding every member to
// the .NET member of the same name, plus the bridge's own text, file, date
// and mail functions.
//
// Exceptions: the two CMRegex constructors and the CMMatchCollection
// indexer turn any .NET exception into CMException; the CMCaptureCollection
// indexer turns an ArgumentException into CMArgumentException and any other
// into CMException. Every other member lets the .NET exception
// (dotnet::Exception and its kinds) pass unchanged.
//
// No windows here; everything runs on the calling thread and no state is
// shared between calls.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/CString.h"
#include "platform/base/dotnet/dotnet_object.h"

namespace dotnet {
class Regex;
}

// System.Object.
class CMObject {
 public:
  CMObject() = default;  // no .NET object behind it
  explicit CMObject(std::shared_ptr<dotnet::Object> handle) : handle_(std::move(handle)) {}
  CMObject(const CMObject&) = default;
  CMObject& operator=(const CMObject&) = default;
  virtual ~CMObject() = default;

  // Object.Equals; two null handles are equal.
  bool operator==(const CMObject& other) const;
  bool operator!=(const CMObject& other) const { return !(*this == other); }
  bool IsNull() const { return !handle_; }
  // Object.ToString; the empty text for a null handle.
  CString ToString() const;
  // The .NET type's name ("System.Text.RegularExpressions.Match").
  CString TypeName() const;

 protected:
  std::shared_ptr<dotnet::Object> handle_;
};

// System.Exception, thrown by the bridge members named above.
class CMException : public CMObject {
 public:
  explicit CMException(const dotnet::Exception& e) : CMObject(e.Clone()) {}
  CString Message() const;
  CString Source() const;
  CString HelpLink() const;

 protected:
  const dotnet::Exception& Ex() const { return static_cast<const dotnet::Exception&>(*handle_); }
};

// System.ArgumentException.
class CMArgumentException : public CMException {
 public:
  explicit CMArgumentException(const dotnet::ArgumentException& e) : CMException(e) {}
  CString ParamName() const;
};

class CMCapture : public CMObject {
 public:
  using CMObject::CMObject;
  int Index() const;
  int Length() const;
  CString Value() const;
};

class CMCaptureCollection : public CMObject {
 public:
  using CMObject::CMObject;
  int Count() const;
  bool IsReadOnly() const { return true; }
  bool IsSynchronized() const { return false; }
  // Throws CMArgumentException for an index out of range.
  CMCapture operator[](int index) const;
};

class CMGroup : public CMCapture {
 public:
  using CMCapture::CMCapture;
  bool Success() const;
  CMCaptureCollection Captures() const;
};

class CMGroupCollection : public CMObject {
 public:
  using CMObject::CMObject;
  int Count() const;
  bool IsReadOnly() const { return true; }
  bool IsSynchronized() const { return false; }
  // An unknown number or name gives a group that did not succeed.
  CMGroup operator[](int group_number) const;
  CMGroup operator[](const CString& group_name) const;
};

class CMMatch : public CMGroup {
 public:
  using CMGroup::CMGroup;
  static CMMatch Empty();
  CMGroupCollection Groups() const;
  CMMatch NextMatch() const;
  CString Result(const CString& replacement) const;
};

class CMMatchCollection : public CMObject {
 public:
  using CMObject::CMObject;
  int Count() const;
  bool IsReadOnly() const { return true; }
  bool IsSynchronized() const { return false; }
  // Throws CMException for any failure (an index out of range included).
  CMMatch operator[](int index) const;
};

using CMMatchEvaluator = std::function<CString(const CMMatch&)>;

// System.Text.RegularExpressions.Regex, and the bridge's own functions.
class CMRegex : public CMObject {
 public:
  // Throw CMException when the engine refuses the pattern.
  explicit CMRegex(const CString& pattern);
  CMRegex(const CString& pattern, uint32_t options);  // dotnet::RegexOptions bits

  CMMatch Match(const CString& input) const;
  CMMatch Match(const CString& input, int startat) const;
  CMMatch Match(const CString& input, int beginning, int length) const;
  static CMMatch Match(const CString& input, const CString& pattern);
  static CMMatch Match(const CString& input, const CString& pattern, uint32_t options);

  CMMatchCollection Matches(const CString& input) const;
  CMMatchCollection Matches(const CString& input, int startat) const;
  static CMMatchCollection Matches(const CString& input, const CString& pattern);

  bool IsMatch(const CString& input) const;
  bool IsMatch(const CString& input, int startat) const;
  static bool IsMatch(const CString& input, const CString& pattern);

  std::vector<CString> Split(const CString& input) const;
  std::vector<CString> Split(const CString& input, int count) const;
  static std::vector<CString> Split(const CString& input, const CString& pattern);
  static std::vector<CString> Split(const CString& input, const CString& pattern, uint32_t options);

  CString Replace(const CString& input, const CString& replacement) const;
  CString Replace(const CString& input, const CString& replacement, int count) const;
  CString Replace(const CString& input, const CMMatchEvaluator& evaluator) const;
  CString Replace(const CString& input, const CMMatchEvaluator& evaluator, int count) const;
  static CString Replace(const CString& input, const CString& pattern, const CString& replacement);
  static CString Replace(const CString& input, const CString& pattern, const CString& replacement, uint32_t options);
  static CString Replace(const CString& input, const CString& pattern, const CMMatchEvaluator& evaluator);
  static CString Replace(const CString& input, const CString& pattern, const CMMatchEvaluator& evaluator,
                         uint32_t options);

  static CString Escape(const CString& text);
  std::vector<CString> GetGroupNames() const;
  std::vector<int> GetGroupNumbers() const;
  CString GroupNameFromNumber(int number) const;
  int GroupNumberFromName(const CString& name) const;

  // Writes the .eml file `emlpath` from the other nine texts (the managed
  // mail assembly's Mail.Mime.ShowDialog) and returns a copy of `emlpath`.
  // A failure passes through as the .NET exception (dotnet::Exception); the
  // file then counts as not written (none is left at `emlpath`).
  static CString ReCreateEML(const CString& emlpath, const CString& bodypath, const CString& emlfrom,
                             const CString& emlto, const CString& emlcc, const CString& emlbcc,
                             const CString& emldate, const CString& bodytype, const CString& attchments,
                             const CString& subject);
  // The bytes ReCreateEML would write to its file, kept in memory (for a
  // message that is imported at once rather than kept); the same failures.
  static std::string ReCreateEMLText(const CString& bodypath, const CString& emlfrom, const CString& emlto,
                                     const CString& emlcc, const CString& emlbcc, const CString& emldate,
                                     const CString& bodytype, const CString& attchments, const CString& subject);
  // File.WriteAllText in UTF-8 with the mark EF BB BF; when that fails, again
  // in UTF-16LE with the mark FF FE; when that fails too, the exception of
  // the second attempt passes to the caller. Returns 1.
  static int WriteData(const CString& path, const CString& text);
  // A UTC date text in local time, in the en-US form "M/d/yyyy h:mm:ss tt";
  // the input itself when it is not a date; never throws.
  static CString ConvertDateUTCtoLocal(const CString& text);
  // Filters the bytes (0 dropped; controls, blanks and most punctuation and
  // 0x7F-0xFE become ','), decodes them as UTF-8 and cuts at the first NUL.
  // Empty for no bytes or a null pointer.
  static CString ByteToString(const BYTE* bytes, int count);

 private:
  std::shared_ptr<const dotnet::Regex> Re() const;
};
