// The few COM types the Redemption stand-in speaks: HRESULT errors raised
// as _com_error, VARIANT arguments (_variant_t), DATE and CoInitialize.
// There is no COM runtime: objects are C++ handles (see rdo.h).
#pragma once
#include <exception>
#include <string>
#include "platform/base/CString.h"
#include "platform/base/wintypes.h"

using DATE = double;  // OLE automation date: days since 1899-12-30, local time

constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT MAPI_E_NOT_FOUND = static_cast<HRESULT>(0x8004010Fu);
constexpr HRESULT MAPI_E_TOO_BIG = static_cast<HRESULT>(0x80040305u);
constexpr HRESULT MAPI_E_COLLISION = static_cast<HRESULT>(0x80040604u);
constexpr HRESULT MAPI_E_NOT_INITIALIZED = static_cast<HRESULT>(0x80040605u);
constexpr HRESULT MAPI_E_CORRUPT_DATA = static_cast<HRESULT>(0x8004011Bu);
constexpr HRESULT STG_E_CANTSAVE = static_cast<HRESULT>(0x80030103u);
constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);

enum : uint16_t { VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_DATE = 7, VT_BSTR = 8, VT_BOOL = 11, VT_INT = 22 };

// A VARIANT argument: integers (VT_I2, VT_I4, VT_INT, VT_BOOL), texts
// (VT_BSTR) and dates (VT_DATE).
struct _variant_t {
  uint16_t vt = VT_EMPTY;
  union {
    int32_t lVal;
    int32_t intVal;
  };
  CString bstrVal;
  DATE date = 0;

  _variant_t() : lVal(0) {}
  _variant_t(long value) : vt(VT_I4), lVal(static_cast<int32_t>(value)) {}  // NOLINT
  _variant_t(int value) : vt(VT_I4), lVal(value) {}                         // NOLINT
  _variant_t(const CString& text) : vt(VT_BSTR), lVal(0), bstrVal(text) {} // NOLINT
  _variant_t(const char16_t* text) : vt(VT_BSTR), lVal(0), bstrVal(text) {} // NOLINT
  // An integer with an explicit type (VT_INT, VT_I2, VT_BOOL, ...).
  static _variant_t Int(int32_t value, uint16_t type = VT_INT) {
    _variant_t v(value);
    v.vt = type;
    return v;
  }
  bool IsInteger() const { return vt == VT_I2 || vt == VT_I4 || vt == VT_INT || vt == VT_BOOL; }
  bool IsEmpty() const { return vt == VT_EMPTY || vt == VT_NULL; }
};

// A failed call: the HRESULT, the interface it came from ("{...}") and a
// description for the user.
class _com_error : public std::exception {
 public:
  _com_error(HRESULT hr, std::string iid, CString description)
      : hr_(hr), iid_(std::move(iid)), description_(std::move(description)), what_(description_.ToUtf8()) {}
  HRESULT Error() const { return hr_; }
  const std::string& Iid() const { return iid_; }
  CString Description() const { return description_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  HRESULT hr_;
  std::string iid_;
  CString description_;
  std::string what_;
};

// Accepted and counted nowhere: there is no apartment to set up.
inline HRESULT CoInitialize(void*) { return S_OK; }
inline void CoUninitialize() {}
