#include "platform/libs/com_server/event_connection.h"

namespace com_server {

EventConnection::~EventConnection() {
  for (auto& [cookie, sink] : sinks_) sink->Release();
}

win::HRESULT EventConnection::QueryInterface(win::REFIID iid, void** out) {
  if (out == nullptr) return win::E_POINTER;
  if (iid == win::IID_IUnknown || iid == win::IID_IConnectionPoint) {
    AddRef();
    *out = static_cast<win::IConnectionPoint*>(this);
    return win::S_OK;
  }
  *out = nullptr;
  return win::E_NOINTERFACE;
}

win::HRESULT EventConnection::GetConnectionInterface(win::IID* iid) {
  if (iid == nullptr) return win::E_POINTER;
  *iid = iid_;
  return win::S_OK;
}

win::HRESULT EventConnection::GetConnectionPointContainer(win::IConnectionPointContainer** out) {
  if (out == nullptr) return win::E_POINTER;
  return owner_->QueryInterface(win::IID_IConnectionPointContainer, reinterpret_cast<void**>(out));
}

win::HRESULT EventConnection::Advise(win::IUnknown* sink, win::DWORD* cookie) {
  if (sink == nullptr || cookie == nullptr) return win::E_POINTER;
  if (recorder_) recorder_("Advise");
  if (refuse_advise_) return win::E_FAIL;
  win::IDispatch* dispatch = nullptr;
  if (win::FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&dispatch))) || dispatch == nullptr) {
    return win::E_NOINTERFACE;
  }
  std::lock_guard<std::mutex> lock(mu_);
  *cookie = next_cookie_++;
  sinks_[*cookie] = dispatch;
  return win::S_OK;
}

win::HRESULT EventConnection::Unadvise(win::DWORD cookie) {
  if (recorder_) recorder_("Unadvise");
  std::lock_guard<std::recursive_mutex> invoking(invoke_mu_);
  win::IDispatch* sink = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sinks_.find(cookie);
    if (it == sinks_.end()) return win::CONNECT_E_NOCONNECTION;
    sink = it->second;
    sinks_.erase(it);
  }
  sink->Release();
  return win::S_OK;
}

win::HRESULT EventConnection::EnumConnections(void** out) {
  if (out != nullptr) *out = nullptr;
  return win::E_NOTIMPL;
}

int EventConnection::Sinks() {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(sinks_.size());
}

void EventConnection::Fire(win::DISPID id, std::vector<win::VARIANT>& args) {
  std::lock_guard<std::recursive_mutex> invoking(invoke_mu_);
  std::vector<win::IDispatch*> sinks;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [cookie, sink] : sinks_) {
      sink->AddRef();
      sinks.push_back(sink);
    }
  }
  win::DISPPARAMS params{args.data(), nullptr, static_cast<win::UINT>(args.size()), 0};
  for (win::IDispatch* sink : sinks) {
    sink->Invoke(id, win::IID_NULL, 0, win::DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    sink->Release();
  }
}

void EventThread::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (running_) return;
  stopping_ = false;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

void EventThread::Post(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!running_ || stopping_) return;
  jobs_.push_back(std::move(job));
  cv_.notify_one();
}

void EventThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return;
    stopping_ = true;
    cv_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  running_ = false;
}

void EventThread::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

win::VARIANT UI4Arg(win::ULONG value) {
  win::VARIANT v;
  win::VariantInit(&v);
  v.vt = win::VT_UI4;
  v.ulVal = value;
  return v;
}

win::VARIANT BstrArg(const std::u16string& text) {
  win::VARIANT v;
  win::VariantInit(&v);
  v.vt = win::VT_BSTR;
  v.bstrVal = win::SysAllocStringLen(text.data(), static_cast<win::UINT>(text.size()));
  return v;
}

win::VARIANT UnknownArg(win::IUnknown* object) {
  win::VARIANT v;
  win::VariantInit(&v);
  v.vt = win::VT_UNKNOWN;
  v.punkVal = object;
  return v;
}

win::VARIANT BoolArg(bool value) {
  win::VARIANT v;
  win::VariantInit(&v);
  v.vt = win::VT_BOOL;
  v.boolVal = value ? win::VARIANT_TRUE : win::VARIANT_FALSE;
  return v;
}

void ClearBstrArgs(std::vector<win::VARIANT>& args) {
  for (win::VARIANT& v : args) {
    if (v.vt == win::VT_BSTR) win::VariantClear(&v);
  }
}

}  // namespace com_server
