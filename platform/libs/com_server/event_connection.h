// The event side of an in-process COM server stand-in: one connection point for a dispatch
// interface, and the server's own thread that sends the events to the advised sinks.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/com.h"

namespace com_server {

// The connection point of `iid` inside `owner` (whose count it shares).
class EventConnection final : public win::IConnectionPoint {
 public:
  EventConnection(win::IUnknown* owner, const win::IID& iid) : owner_(owner), iid_(iid) {}
  ~EventConnection();

  win::HRESULT QueryInterface(win::REFIID iid, void** out) override;
  win::ULONG AddRef() override { return owner_->AddRef(); }
  win::ULONG Release() override { return owner_->Release(); }
  win::HRESULT GetConnectionInterface(win::IID* iid) override;
  win::HRESULT GetConnectionPointContainer(win::IConnectionPointContainer** out) override;
  win::HRESULT Advise(win::IUnknown* sink, win::DWORD* cookie) override;
  // Waits for an event being delivered, so no sink is called after it returns.
  win::HRESULT Unadvise(win::DWORD cookie) override;
  win::HRESULT EnumConnections(void** out) override;

  const win::IID& iid() const { return iid_; }
  // Fails the next Advise calls with E_FAIL (a refusal of the stand-in).
  void set_refuse_advise(bool refuse) { refuse_advise_ = refuse; }
  // Told "Advise" and "Unadvise" as they are called (a stand-in's call record).
  void set_recorder(std::function<void(const char*)> recorder) { recorder_ = std::move(recorder); }
  // Invokes `id` on every sink with `args` (rgvarg order: last argument first); the values stay
  // the caller's.
  void Fire(win::DISPID id, std::vector<win::VARIANT>& args);
  int Sinks();

 private:
  win::IUnknown* owner_;
  win::IID iid_;
  std::mutex mu_;
  std::recursive_mutex invoke_mu_;
  std::map<win::DWORD, win::IDispatch*> sinks_;
  win::DWORD next_cookie_ = 1;
  bool refuse_advise_ = false;
  std::function<void(const char*)> recorder_;
};

// A thread that runs posted jobs in order; Stop runs what is queued and joins it.
class EventThread {
 public:
  EventThread() = default;
  ~EventThread() { Stop(); }
  void Start();
  void Post(std::function<void()> job);
  void Stop();

 private:
  void Run();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  bool running_ = false;
  std::thread thread_;
};

// The value of a dispatch argument.
win::VARIANT UI4Arg(win::ULONG value);
win::VARIANT BstrArg(const std::u16string& text);  // owned: cleared by ClearArgs
win::VARIANT UnknownArg(win::IUnknown* object);     // borrowed
win::VARIANT BoolArg(bool value);
void ClearBstrArgs(std::vector<win::VARIANT>& args);

}  // namespace com_server
