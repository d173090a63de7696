#include "board/verifier/verifier.h"

struct VerifierPool::State {
  VerifierSetup setup;
};
VerifierPool::VerifierPool(VerifierSetup setup) : state_(std::make_unique<State>()) { state_->setup = std::move(setup); }
VerifierPool::~VerifierPool() = default;
bool VerifierPool::Start(std::string& error) {
  error = "not yet";
  return false;
}
bool VerifierPool::Submit(std::string, std::string, std::function<void(Verification)>) { return false; }
Verification VerifierPool::VerifyNow(std::string, std::string) { return {}; }
std::size_t VerifierPool::Queued() const { return 0; }
std::size_t VerifierPool::Running() const { return 0; }
std::string VerifierPool::SandboxDescription() { return "none"; }
int RunVerifyChild(int, char**) { return 1; }
