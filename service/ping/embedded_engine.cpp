/*
 * Adapts the embedded engine to the interfaces a probe uses. Start parses the text, creates an
 * instance and starts it, and passes on the error of the first step that fails. The wrappers own
 * what they wrap, so destroying an EmbeddedInstance closes the engine instance.
 */
#include "service/ping/embedded_engine.h"

#include "engine/config/config.h"

namespace orlix::ping {
namespace {

class EmbeddedConn final : public ProbeConn {
 public:
  explicit EmbeddedConn(std::unique_ptr<engine::BlockingConn> conn) : conn_(std::move(conn)) {}
  Result<size_t> Read(std::span<char> buffer) override {
    // Views the caller's buffer as bytes without copying, so the engine fills it directly.
    return conn_->Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size()));
  }
  Result<void> Write(std::string_view data) override {
    return conn_->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  }
  void Abort() override { conn_->Close(); }

 private:
  std::unique_ptr<engine::BlockingConn> conn_;
};

class EmbeddedInstance final : public Instance {
 public:
  explicit EmbeddedInstance(std::unique_ptr<engine::Instance> instance) : instance_(std::move(instance)) {}
  // A destructor has no way to report a failed close, so the result is dropped.
  ~EmbeddedInstance() override { (void)instance_->Close(); }
  Result<std::unique_ptr<ProbeConn>> DialTCP(const std::string& host, uint16_t port,
                                             std::chrono::milliseconds timeout) override {
    auto conn = instance_->DialTCP(host, port, timeout);
    if (!conn) return Fail(conn.error());
    return std::unique_ptr<ProbeConn>(std::make_unique<EmbeddedConn>(std::move(*conn)));
  }

 private:
  std::unique_ptr<engine::Instance> instance_;
};

}  // namespace

Result<std::unique_ptr<Instance>> EmbeddedEngine::Start(std::string_view config) {
  auto parsed = engine::Parse(config);
  if (!parsed) return Fail(parsed.error());
  auto instance = engine::Instance::Create(*parsed, options_);
  if (!instance) return Fail(instance.error());
  // No EmbeddedInstance owns the instance yet, so a failed start has to close it here.
  if (auto started = (*instance)->Start(); !started) {
    (void)(*instance)->Close();
    return Fail(started.error());
  }
  return std::unique_ptr<Instance>(std::make_unique<EmbeddedInstance>(std::move(*instance)));
}

}  // namespace orlix::ping
