/*
 * Implements the IDispatch calls, object creation and required-interface queries declared in the
 * header. GetProperty and PutProperty both pack their arguments in a DispArguments and go through
 * one Invoke helper, which clears the thread's error information before the call and turns a
 * failure into Error by way of ComFailure and the call's EXCEPINFO.
 */
#include "platform/Com.h"

#include "platform/Error.h"
#include "platform/Handles.h"
#include "platform/TextRules.h"

namespace cephlink {

DispArguments::DispArguments(std::initializer_list<const VARIANT*> args) {
  if (args.size() > kMaxArgs) throw Error(FailureTexts::kTooManyArguments);
  // Arguments go in reversed: with two arguments a and b, i starts at 2, so a lands in args_[1]
  // and b in args_[0].
  std::size_t i = args.size();
  // Shallow copies: the caller keeps the values alive for the call.
  for (const VARIANT* arg : args) args_[--i] = *arg;
  // With no arguments rgvarg stays null and cArgs is 0.
  params_.rgvarg = args.size() ? args_ : nullptr;
  params_.cArgs = static_cast<UINT>(args.size());
}

void DispArguments::MarkPropertyPut() noexcept {
  // Points at this object's own member, so the DISPPARAMS is valid only while the DispArguments
  // lives.
  params_.rgdispidNamedArgs = &putId_;
  params_.cNamedArgs = 1;
}

namespace {

void Invoke(IDispatch* object, DISPID id, WORD flags, DispArguments& args, VARIANT* result) {
  EXCEPINFO info = {};
  UINT badArg = 0;
  // A failure other than DISP_E_EXCEPTION is described from the thread's error information, which
  // must not be a stale earlier one.
  SetErrorInfo(0, nullptr);
  const HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, args.params(), result, &info, &badArg);
  if (FAILED(hr)) throw ComFailure({}, hr, info);
}

}  // namespace

Variant GetProperty(IDispatch* object, DISPID id) {
  DispArguments none({});
  Variant result;
  Invoke(object, id, DISPATCH_PROPERTYGET, none, result.put());
  return result;
}

void PutProperty(IDispatch* object, DISPID id, const VARIANT& value) {
  DispArguments args({&value});
  args.MarkPropertyPut();
  Invoke(object, id, DISPATCH_PROPERTYPUT, args, nullptr);
}

ComPtr<IDispatch> CreateFromProgId(std::wstring_view progId) {
  const std::wstring id(progId);
  // Both failure paths give the system's text for the code, followed by the quoted ProgID.
  const auto fail = [&](HRESULT hr) {
    return Error(FailureText({}, SystemErrorText(static_cast<DWORD>(hr)), L"ProgID: \"" + id + L"\""));
  };
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(id.c_str(), &clsid);
  if (FAILED(hr)) throw fail(hr);
  ComPtr<IDispatch> object;
  SetErrorInfo(0, nullptr);
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                        reinterpret_cast<void**>(object.GetAddressOf()));
  if (FAILED(hr)) throw fail(hr);
  // A call that succeeds but returns no object is reported as E_POINTER.
  if (!object) throw fail(E_POINTER);
  return object;
}

namespace detail {

void QueryRequired(IUnknown* object, REFIID iid, void** out) {
  if (object == nullptr || FAILED(object->QueryInterface(iid, out)) || *out == nullptr)
    throw Error(FailureTexts::kInterfaceNotSupported);
}

}  // namespace detail

}  // namespace cephlink
