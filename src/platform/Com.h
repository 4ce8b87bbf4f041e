// COM owner types and the two ways this program calls COM objects: by DISPID
// through IDispatch, and by position in an interface's function table.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <ole2.h>
#include <wrl/client.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Handles.h"

namespace cephlink {

using Microsoft::WRL::ComPtr;

// OLE initialisation for the user-interface thread; undone only when it
// succeeded.
class OleApartment {
 public:
  OleApartment() : hr_(OleInitialize(nullptr)) {}
  ~OleApartment() { End(); }
  // Early, once every COM object of the thread is released: in-process
  // servers whose objects are all gone are unloaded here.
  void End() noexcept {
    if (SUCCEEDED(hr_)) OleUninitialize();
    hr_ = E_FAIL;
  }
  OleApartment(const OleApartment&) = delete;
  OleApartment& operator=(const OleApartment&) = delete;
  [[nodiscard]] HRESULT result() const noexcept { return hr_; }

 private:
  HRESULT hr_;
};

// A BSTR owned by us, made from a text or filled as an out-parameter.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::wstring_view text) : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}

  [[nodiscard]] BSTR get() const noexcept { return value_.get(); }
  // For out-parameters: frees what is held first.
  [[nodiscard]] BSTR* put() noexcept { return value_.put(); }
  [[nodiscard]] std::wstring str() const {
    return value_ ? std::wstring(value_.get(), SysStringLen(value_.get())) : std::wstring();
  }

 private:
  UniqueBstr value_;
};

class Variant {
 public:
  Variant() noexcept { VariantInit(&value_); }
  ~Variant() { VariantClear(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  Variant(Variant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      VariantClear(&value_);
      value_ = other.value_;
      VariantInit(&other.value_);
    }
    return *this;
  }

  [[nodiscard]] VARIANT* get() noexcept { return &value_; }
  [[nodiscard]] const VARIANT* get() const noexcept { return &value_; }
  [[nodiscard]] VARIANT* put() noexcept {
    VariantClear(&value_);
    return &value_;
  }
  [[nodiscard]] VARTYPE type() const noexcept { return V_VT(&value_); }

 private:
  VARIANT value_;
};

// Calls the member at a position of an interface's function table (positions
// count from QueryInterface = 0). The COM calling convention matters in the
// 32-bit build, where a mismatch corrupts the stack.
template <std::size_t Slot, typename... Args>
[[nodiscard]] HRESULT CallSlot(IUnknown* object, Args... args) {
  using Member = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, Args...);
  Member* table = *reinterpret_cast<Member**>(object);
  SetErrorInfo(0, nullptr);  // so a stale description is never taken for this call's
  return table[Slot](object, args...);
}

// DISPPARAMS for an IDispatch call: arguments are stored last-first.
class DispArguments {
 public:
  explicit DispArguments(std::initializer_list<const VARIANT*> args);
  DispArguments(const DispArguments&) = delete;
  DispArguments& operator=(const DispArguments&) = delete;
  // A property put names its value with DISPID_PROPERTYPUT, as IDispatch requires.
  void MarkPropertyPut() noexcept;
  [[nodiscard]] DISPPARAMS* params() noexcept { return &params_; }

 private:
  static constexpr std::size_t kMaxArgs = 8;
  VARIANT args_[kMaxArgs] = {};
  DISPID putId_ = DISPID_PROPERTYPUT;
  DISPPARAMS params_ = {};
};

// Property access by DISPID; a failure throws Error with the object's own
// description (EXCEPINFO or error information), else the system's text.
[[nodiscard]] Variant GetProperty(IDispatch* object, DISPID id);
void PutProperty(IDispatch* object, DISPID id, const VARIANT& value);

// Creates an object from its ProgID (in-process or local server) and asks it
// for IDispatch. Errors name the ProgID.
[[nodiscard]] ComPtr<IDispatch> CreateFromProgId(std::wstring_view progId);

namespace detail {
void QueryRequired(IUnknown* object, REFIID iid, void** out);
}  // namespace detail

// The one way to ask for an interface the program needs: QueryInterface,
// with "Interface not supported" when the object (or a null one) has none.
// An interface called by slot has no C++ type: I stays IUnknown and iid
// names it.
template <typename I = IUnknown>
[[nodiscard]] ComPtr<I> QueryRequired(IUnknown* object, REFIID iid = __uuidof(I)) {
  ComPtr<I> result;
  detail::QueryRequired(object, iid, reinterpret_cast<void**>(result.GetAddressOf()));
  return result;
}

}  // namespace cephlink
