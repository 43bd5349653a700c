// The managed bridge's classes over the .NET stand-in; see mregex.h.
#include "bridge/mregex.h"

#include <new>

#include "platform/base/dotnet/dotnet_datetime.h"
#include "platform/base/dotnet/dotnet_regex.h"
#include "platform/base/dotnet/dotnet_text.h"
#include "platform/base/dotnet/mail_mime.h"

namespace {

// Puts value-like wrapper classes over the library's regex objects, with a few mail, file, date
// and byte helpers at the end. A wrapper shares ownership of one object through its handle; a
// typed method casts the handle with As, forwards the call and wraps what comes back, converting
// between CString and UTF-16 standard strings on the way. Calls on a CMRegex object go through Re,
// while the static overloads ask Create for a regex on each call. The pattern constructor and the
// indexers of captures and matches translate library exceptions into the wrapper's own types; the
// other regex calls let them through as they are.
template <typename T>
const T& As(const std::shared_ptr<dotnet::Object>& handle) {
  const T* p = dynamic_cast<const T*>(handle.get());
  // A wrapper over nothing (or over another type) is what .NET calls a
  // null reference.
  if (!p) throw dotnet::SystemException(u"System.NullReferenceException", u"Object reference not set to an instance of an object.");
  // The reference is borrowed from the handle, so it may be used only while some handle keeps the
  // object alive.
  return *p;
}

std::vector<CString> ToCStrings(const std::vector<std::u16string>& items) {
  std::vector<CString> out;
  out.reserve(items.size());
  for (const auto& s : items) out.emplace_back(s);
  return out;
}

// The returned function refers to the caller's evaluator and does not copy it, so it must not
// outlive that evaluator. The Replace overloads use it within a single expression, which keeps to
// this.
dotnet::MatchEvaluator Wrap(const CMMatchEvaluator& evaluator) {
  // shared_from_this needs a match that a shared_ptr already owns. The const is cast away because
  // handles point to non-const objects, and the shared ownership lets an evaluator keep its
  // CMMatch after the callback returns.
  return [&evaluator](const dotnet::Match& m) {
    // The evaluator sees a wrapper that shares the match.
    auto handle = std::const_pointer_cast<dotnet::Object>(m.shared_from_this());
    return evaluator(CMMatch(handle)).str();
  };
}

}  // namespace

// --- CMObject ---------------------------------------------------------------

bool CMObject::operator==(const CMObject& other) const {
  // Two empty wrappers are equal, and an empty one differs from a filled one. Only when both are
  // filled does the object's own Equals decide, so two wrappers need not share an object to be
  // equal.
  if (!handle_ || !other.handle_) return !handle_ && !other.handle_;
  return handle_->Equals(*other.handle_);
}

// An empty wrapper gives an empty string here and in TypeName, where the typed accessors below
// throw a null reference.
CString CMObject::ToString() const { return handle_ ? CString(handle_->ToString()) : CString(); }
CString CMObject::TypeName() const { return handle_ ? CString(handle_->TypeName()) : CString(); }

// --- Exceptions -------------------------------------------------------------

CString CMException::Message() const { return CString(Ex().Message()); }
CString CMException::Source() const { return CString(Ex().Source()); }
CString CMException::HelpLink() const { return CString(Ex().HelpLink()); }
CString CMArgumentException::ParamName() const {
  // The static cast checks nothing: the handle must be filled and must hold an ArgumentException.
  return CString(static_cast<const dotnet::ArgumentException&>(*handle_).ParamName());
}

// --- Captures, groups, matches ------------------------------------------------

int CMCapture::Index() const { return As<dotnet::Capture>(handle_).Index(); }
int CMCapture::Length() const { return As<dotnet::Capture>(handle_).Length(); }
CString CMCapture::Value() const { return CString(As<dotnet::Capture>(handle_).Value()); }

int CMCaptureCollection::Count() const { return As<dotnet::CaptureCollection>(handle_).Count(); }
CMCapture CMCaptureCollection::operator[](int index) const {
  try {
    // As runs inside the try as well, so an empty collection wrapper is reported through the same
    // translation as a bad index.
    return CMCapture(As<dotnet::CaptureCollection>(handle_).Item(index));
  } catch (const dotnet::ArgumentException& e) {
    // This handler has to stand before the general one, which would otherwise take the exception
    // first and lose its type, and with it the way to ParamName.
    throw CMArgumentException(e);
  } catch (const dotnet::Exception& e) {
    throw CMException(e);
  }
}

bool CMGroup::Success() const { return As<dotnet::Group>(handle_).Success(); }
CMCaptureCollection CMGroup::Captures() const { return CMCaptureCollection(As<dotnet::Group>(handle_).Captures()); }

int CMGroupCollection::Count() const { return As<dotnet::GroupCollection>(handle_).Count(); }
CMGroup CMGroupCollection::operator[](int group_number) const {
  return CMGroup(As<dotnet::GroupCollection>(handle_).Item(group_number));
}
CMGroup CMGroupCollection::operator[](const CString& group_name) const {
  return CMGroup(As<dotnet::GroupCollection>(handle_).Item(group_name.str()));
}

CMMatch CMMatch::Empty() { return CMMatch(dotnet::Match::Empty()); }
CMGroupCollection CMMatch::Groups() const { return CMGroupCollection(As<dotnet::Match>(handle_).Groups()); }
CMMatch CMMatch::NextMatch() const { return CMMatch(As<dotnet::Match>(handle_).NextMatch()); }
CString CMMatch::Result(const CString& replacement) const {
  return CString(As<dotnet::Match>(handle_).Result(replacement.str()));
}

int CMMatchCollection::Count() const { return As<dotnet::MatchCollection>(handle_).Count(); }
CMMatch CMMatchCollection::operator[](int index) const {
  try {
    return CMMatch(As<dotnet::MatchCollection>(handle_).Item(index));
  } catch (const dotnet::Exception& e) {
    throw CMException(e);
  }
}

// --- CMRegex ------------------------------------------------------------------

CMRegex::CMRegex(const CString& pattern) : CMRegex(pattern, dotnet::RegexOptions_None) {}

CMRegex::CMRegex(const CString& pattern, uint32_t options) {
  try {
    handle_ = dotnet::Regex::Create(pattern.str(), options);
  } catch (const dotnet::Exception& e) {
    throw CMException(e);
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported as the exception .NET has for it, so a caller of the
    // constructor needs to catch only CMException for both a bad pattern and a lack of memory.
    throw CMException(dotnet::SystemException(u"System.OutOfMemoryException", u"Insufficient memory to continue the execution of the program."));
  }
}

std::shared_ptr<const dotnet::Regex> CMRegex::Re() const {
  // Called for its check alone: it throws for an empty handle or one of another type, which is
  // what makes the unchecked cast on the next line valid. The shared pointer returned keeps the
  // regex alive for the whole of the caller's expression.
  As<dotnet::Regex>(handle_);
  return std::static_pointer_cast<const dotnet::Regex>(handle_);
}

CMMatch CMRegex::Match(const CString& input) const { return CMMatch(Re()->MatchAt(input.str(), 0)); }
CMMatch CMRegex::Match(const CString& input, int startat) const { return CMMatch(Re()->MatchAt(input.str(), startat)); }
// This is a different operation from a start index. In .NET a range hides the text outside it, so
// ^ matches at `beginning`, whereas with `startat` ^ still means the start of the whole input.
CMMatch CMRegex::Match(const CString& input, int beginning, int length) const {
  return CMMatch(Re()->MatchRange(input.str(), beginning, length));
}
// Here and in the other static overloads Create runs outside the constructor's try, so a bad
// pattern arrives as the library's own exception and not as CMException. The regex is a temporary
// that is released at the end of the statement unless something else shares it.
CMMatch CMRegex::Match(const CString& input, const CString& pattern) {
  return CMMatch(dotnet::Regex::Create(pattern.str())->MatchAt(input.str(), 0));
}
CMMatch CMRegex::Match(const CString& input, const CString& pattern, uint32_t options) {
  return CMMatch(dotnet::Regex::Create(pattern.str(), options)->MatchAt(input.str(), 0));
}

CMMatchCollection CMRegex::Matches(const CString& input) const { return CMMatchCollection(Re()->Matches(input.str(), 0)); }
CMMatchCollection CMRegex::Matches(const CString& input, int startat) const {
  return CMMatchCollection(Re()->Matches(input.str(), startat));
}
CMMatchCollection CMRegex::Matches(const CString& input, const CString& pattern) {
  return CMMatchCollection(dotnet::Regex::Create(pattern.str())->Matches(input.str(), 0));
}

bool CMRegex::IsMatch(const CString& input) const { return Re()->IsMatch(input.str(), 0); }
bool CMRegex::IsMatch(const CString& input, int startat) const { return Re()->IsMatch(input.str(), startat); }
bool CMRegex::IsMatch(const CString& input, const CString& pattern) {
  return dotnet::Regex::Create(pattern.str())->IsMatch(input.str(), 0);
}

std::vector<CString> CMRegex::Split(const CString& input) const { return ToCStrings(Re()->Split(input.str())); }
std::vector<CString> CMRegex::Split(const CString& input, int count) const {
  return ToCStrings(Re()->Split(input.str(), count));
}
std::vector<CString> CMRegex::Split(const CString& input, const CString& pattern) {
  return ToCStrings(dotnet::Regex::Create(pattern.str())->Split(input.str()));
}
std::vector<CString> CMRegex::Split(const CString& input, const CString& pattern, uint32_t options) {
  return ToCStrings(dotnet::Regex::Create(pattern.str(), options)->Split(input.str()));
}

CString CMRegex::Replace(const CString& input, const CString& replacement) const {
  // The explicit view names the overload that takes replacement text, as opposed to the one that
  // takes an evaluator. It is valid for this call only.
  return CString(Re()->Replace(input.str(), std::u16string_view(replacement.str())));
}
CString CMRegex::Replace(const CString& input, const CString& replacement, int count) const {
  return CString(Re()->Replace(input.str(), std::u16string_view(replacement.str()), count));
}
CString CMRegex::Replace(const CString& input, const CMMatchEvaluator& evaluator) const {
  return CString(Re()->Replace(input.str(), Wrap(evaluator)));
}
CString CMRegex::Replace(const CString& input, const CMMatchEvaluator& evaluator, int count) const {
  return CString(Re()->Replace(input.str(), Wrap(evaluator), count));
}
CString CMRegex::Replace(const CString& input, const CString& pattern, const CString& replacement) {
  return CString(dotnet::Regex::Create(pattern.str())->Replace(input.str(), std::u16string_view(replacement.str())));
}
CString CMRegex::Replace(const CString& input, const CString& pattern, const CString& replacement, uint32_t options) {
  return CString(
      dotnet::Regex::Create(pattern.str(), options)->Replace(input.str(), std::u16string_view(replacement.str())));
}
CString CMRegex::Replace(const CString& input, const CString& pattern, const CMMatchEvaluator& evaluator) {
  return CString(dotnet::Regex::Create(pattern.str())->Replace(input.str(), Wrap(evaluator)));
}
CString CMRegex::Replace(const CString& input, const CString& pattern, const CMMatchEvaluator& evaluator,
                         uint32_t options) {
  return CString(dotnet::Regex::Create(pattern.str(), options)->Replace(input.str(), Wrap(evaluator)));
}

CString CMRegex::Escape(const CString& text) { return CString(dotnet::Regex::Escape(text.str())); }
std::vector<CString> CMRegex::GetGroupNames() const { return ToCStrings(Re()->GetGroupNames()); }
std::vector<int> CMRegex::GetGroupNumbers() const { return Re()->GetGroupNumbers(); }
CString CMRegex::GroupNameFromNumber(int number) const { return CString(Re()->GroupNameFromNumber(number)); }
int CMRegex::GroupNumberFromName(const CString& name) const { return Re()->GroupNumberFromName(name.str()); }

// --- The bridge's own functions ---------------------------------------------------

CString CMRegex::ReCreateEML(const CString& emlpath, const CString& bodypath, const CString& emlfrom,
                             const CString& emlto, const CString& emlcc, const CString& emlbcc,
                             const CString& emldate, const CString& bodytype, const CString& attchments,
                             const CString& subject) {
  orlimb::Mail::Mime::ShowDialog(emlpath.str(), bodypath.str(), emlfrom.str(), emlto.str(), emlcc.str(), emlbcc.str(),
                                 emldate.str(), bodytype.str(), attchments.str(), subject.str());
  // The caller's own path comes back unchanged, so it is no sign of success; a failure can show
  // here only as an exception.
  return CString(emlpath);
}

// Takes the fields of ReCreateEML except the target path, and returns the message as a byte string
// instead of UTF-16 text.
std::string CMRegex::ReCreateEMLText(const CString& bodypath, const CString& emlfrom, const CString& emlto,
                                     const CString& emlcc, const CString& emlbcc, const CString& emldate,
                                     const CString& bodytype, const CString& attchments, const CString& subject) {
  return orlimb::Mail::Mime::MessageText(bodypath.str(), emlfrom.str(), emlto.str(), emlcc.str(), emlbcc.str(),
                                         emldate.str(), bodytype.str(), attchments.str(), subject.str());
}

// Tries UTF-8 first and repeats the write in the second encoding after a library exception; other
// exception types skip the second try. If that one fails too, its exception reaches the caller, so
// 1 is the only value ever returned.
int CMRegex::WriteData(const CString& path, const CString& text) {
  try {
    dotnet::WriteAllText(path.str(), text.str(), dotnet::TextEncoding::kUtf8);
  } catch (const dotnet::Exception&) {
    // In .NET naming kUnicode is UTF-16, so a reader of the file may meet either encoding.
    dotnet::WriteAllText(path.str(), text.str(), dotnet::TextEncoding::kUnicode);
  }
  return 1;
}

CString CMRegex::ConvertDateUTCtoLocal(const CString& text) {
  try {
    return CString(dotnet::ConvertDateUtcToLocalText(text.str()));
  } catch (...) {
    // Whatever goes wrong, the input comes back as it was, so a caller cannot tell a failed
    // conversion from one that left the text the same.
    return CString(text);
  }
}

// Reduces raw bytes to plain text, one byte at a time, with commas in place of separators and
// unwanted characters. The bytes 41 00 2E 42 3A give "A.B,": the zero is dropped, the dot is kept
// and the colon becomes a comma. A null pointer or a count of zero or less gives an empty string.
CString CMRegex::ByteToString(const BYTE* bytes, int count) {
  if (!bytes || count <= 0) return CString();
  std::u16string out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const BYTE b = bytes[i];
    // Zero has to be handled before the range test, which would turn it into a comma. Dropping it
    // lets ASCII text stored as UTF-16 read normally: 48 00 69 00 gives "Hi".
    if (b == 0) continue;
    // The first range covers control characters, the space and the signs up to the comma itself;
    // the listed ones lie above it. Letters, digits and signs such as '-', '.', '<' and '@' pass.
    // Bytes from 7F to FE are replaced singly, so the two-byte UTF-8 character C3 A9 becomes two
    // commas.
    const bool to_comma = b <= 0x2C || b == '/' || b == ':' || b == ';' || b == '=' || b == '?' || b == '\\' ||
                          (b >= 0x7F && b <= 0xFE);
    if (to_comma) out.push_back(u',');
    else if (b == 0xFF) out.push_back(0xFFFD);  // no UTF-8 sequence starts with FF
    else out.push_back(static_cast<char16_t>(b));  // every other kept byte is ASCII
  }
  return CString(out);
}
