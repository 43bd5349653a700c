// The few pieces of the .NET Framework's object model that the managed
// bridge hands back to native code: a common base with ToString, the type
// name and Equals, and the exception family the bridge rethrows
// (System.Exception, System.ArgumentException and the kinds the regular
// expression engine, the date parser and the file writes raise).
//
// These objects are held through std::shared_ptr, which plays the part of
// the garbage collector's handle. No windows, no files here.
#pragma once
#include <exception>
#include <memory>
#include <string>

namespace dotnet {

class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;
  // The text the object stands for (for a capture, its matched text).
  virtual std::u16string ToString() const { return TypeName(); }
  // The full .NET type name, e.g. u"System.Text.RegularExpressions.Match".
  virtual std::u16string TypeName() const { return u"System.Object"; }
  // Reference equality unless a type says otherwise, as System.Object.
  virtual bool Equals(const Object& other) const { return this == &other; }
};

// System.Exception. Thrown by value as a C++ exception; the bridge keeps a
// copy (Clone) inside its own CMException when it rethrows.
class Exception : public Object, public std::exception {
 public:
  explicit Exception(std::u16string message, std::u16string source = u"")
      : message_(std::move(message)), source_(std::move(source)), what_(Narrow(message_)) {}
  const std::u16string& Message() const { return message_; }
  const std::u16string& Source() const { return source_; }
  const std::u16string& HelpLink() const { return help_link_; }
  std::u16string TypeName() const override { return u"System.Exception"; }
  std::u16string ToString() const override { return TypeName() + u": " + message_; }
  const char* what() const noexcept override { return what_.c_str(); }
  virtual std::shared_ptr<Exception> Clone() const { return std::make_shared<Exception>(*this); }
  [[noreturn]] virtual void Rethrow() const { throw *this; }

 protected:
  static std::string Narrow(const std::u16string& text);

 private:
  std::u16string message_;
  std::u16string source_;
  std::u16string help_link_;
  std::string what_;
};

// System.ArgumentException (and ArgumentOutOfRangeException, which the
// bridge treats the same way): a bad argument, named by ParamName.
class ArgumentException : public Exception {
 public:
  ArgumentException(std::u16string message, std::u16string param_name = u"",
                    std::u16string type_name = u"System.ArgumentException")
      : Exception(std::move(message), u"System"), param_name_(std::move(param_name)),
        type_name_(std::move(type_name)) {}
  const std::u16string& ParamName() const { return param_name_; }
  std::u16string TypeName() const override { return type_name_; }
  std::shared_ptr<Exception> Clone() const override { return std::make_shared<ArgumentException>(*this); }
  [[noreturn]] void Rethrow() const override { throw *this; }

 private:
  std::u16string param_name_;
  std::u16string type_name_;
};

// Any other failure of the stand-in (I/O, format, a regular expression that
// ran out of its backtracking budget): a System.Exception with its type name.
class SystemException : public Exception {
 public:
  SystemException(std::u16string type_name, std::u16string message, std::u16string source = u"mscorlib")
      : Exception(std::move(message), std::move(source)), type_name_(std::move(type_name)) {}
  std::u16string TypeName() const override { return type_name_; }
  std::shared_ptr<Exception> Clone() const override { return std::make_shared<SystemException>(*this); }
  [[noreturn]] void Rethrow() const override { throw *this; }

 private:
  std::u16string type_name_;
};

}  // namespace dotnet
