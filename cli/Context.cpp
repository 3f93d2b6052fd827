#include "cli/Context.h"

#include <arpa/inet.h>

#include <ostream>

#include "cli/Interrupt.h"
#include "cli/SentPages.h"
#include "platform/DeviceAddressFile.h"
#include "platform/IniFile.h"

namespace zantor::cli {
namespace {

// Discards what is written (progress with --quiet).
class NullBuffer final : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};
std::ostream& NullStream() {
  static NullBuffer buffer;
  static std::ostream stream(&buffer);
  return stream;
}

bool IsIpv4(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

std::optional<DeviceTarget> ResolveDevice(const std::string& option, std::string& error) {
  DeviceTarget target;
  const int port = platform::LoadDevicePort();
  target.port = static_cast<std::uint16_t>(port > 0 && port < 65536 ? port : platform::kDefaultDevicePort);
  if (!option.empty()) {
    target.address = option;
    if (const auto colon = option.find(':'); colon != std::string::npos) {
      target.address = option.substr(0, colon);
      const int given = platform::StrToIntDef(option.substr(colon + 1), -1);
      if (given <= 0 || given > 65535) {
        error = "--device: the port in \"" + option + "\" is not a port number";
        return std::nullopt;
      }
      target.port = static_cast<std::uint16_t>(given);
    }
  } else {
    // No factory address here: a script must name the device it loads.
    target.address = platform::LoadDeviceAddress("");
    if (target.address.empty()) {
      error = "no device address: give --device ADDR or set " + std::string(platform::kAddressKey) + " in " +
              platform::IniFile(platform::kAddressSettingsFile).Path().string();
      return std::nullopt;
    }
  }
  if (!IsIpv4(target.address)) {
    error = "\"" + target.address + "\" is not an IPv4 address";
    return std::nullopt;
  }
  return target;
}

Context::Context(Generation generation, GlobalOptions global, std::ostream& out, std::ostream& err, bool errIsTerminal)
    : generation(generation),
      global(std::move(global)),
      op(err, this->global.quiet),
      progress(this->global.quiet ? NullStream() : err, errIsTerminal),
      out_(out),
      err_(err) {
  op.SetProgressLine(&progress);
}

void Context::FollowProgress(std::function<std::string(const platform::ProgressEvent&)> label, std::string unit) {
  op.SetProgressHandler([this, label = std::move(label), unit](const platform::ProgressEvent& event) {
    if (event.total <= 0) return;
    const std::string now = label(event);
    const int total = static_cast<int>(event.total);
    if (!progress.Open() || progress.Label() != now || progress.Total() != total)
      progress.Begin(now, total, event.bytesPerStep, unit);
    progress.Update(static_cast<int>(event.done));
  });
}

void Context::StopProgress() {
  op.SetProgressHandler({});
  progress.Finish();
}

void Context::Emit(nlohmann::json result, ExitCode code, const std::string& human) {
  progress.Finish();
  if (global.json) {
    nlohmann::json object = {{"command", result.value("command", "")},
                             {"generation", std::string(GenerationName(generation))}};
    object.update(result);
    object["exit"] = ToInt(code);
    object["ok"] = code == ExitCode::Done;
    out_ << object.dump() << '\n' << std::flush;
  } else if (!human.empty()) {
    out_ << human << (human.back() == '\n' ? "" : "\n") << std::flush;
  }
}

ExitCode Context::Fail(const std::string& command, ExitCode code, const std::string& text, nlohmann::json extra,
                       std::string_view reason) {
  progress.Finish();
  err_ << "zantor: " << text << '\n' << std::flush;
  if (global.json) {
    if (!extra.is_object()) extra = nlohmann::json::object();
    extra["command"] = command;
    extra["error"] = text;
    extra["reason"] = std::string(reason.empty() ? ReasonOf(code) : reason);
    Emit(std::move(extra), code, "");
  }
  return code;
}

ExitCode Context::Failed(const std::string& command, const platform::Outcome& outcome, const std::string& where,
                         nlohmann::json extra) {
  if (!extra.is_object()) extra = nlohmann::json::object();
  if (!outcome.message.empty()) extra["message"] = outcome.message;
  return Fail(command, ExitFor(outcome.result), ResultText(outcome.result, where), std::move(extra),
              platform::ResultName(outcome.result));
}

ExitCode AddVerifyReport(const VerifyReport& report, nlohmann::json& result, std::string& human) {
  nlohmann::json mismatches = nlohmann::json::array();
  for (const PageMismatch& m : report.mismatches) mismatches.push_back({{"chip", m.chip}, {"row", m.row}, {"what", m.what}});
  result["verify"] = {{"pages", report.pages}, {"repaired_bits", report.repairedBits}, {"mismatches", mismatches}};
  human += "\nverify: " + std::to_string(report.pages) + " pages read back, " + std::to_string(report.repairedBits) +
           " bits repaired";
  for (const PageMismatch& m : report.mismatches)
    human += "\nverify: chip " + std::to_string(m.chip) + " row " + std::to_string(m.row) + " " + m.what;
  if (report.Passed()) return ExitCode::Done;
  human += "\nverify: FAILED, " + std::to_string(report.mismatches.size()) + " pages differ from what was sent";
  result["reason"] = std::string(platform::ResultName(platform::Result::VerifyMismatch));
  return ExitCode::Failed;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

std::optional<ExitCode> PersonOutcome(Context& ctx, const std::string& command) {
  if (!ctx.op.MissingOptions().empty()) {
    std::string list;
    for (const std::string& option : ctx.op.MissingOptions()) list += (list.empty() ? "" : "; ") + option;
    return ctx.Fail(command, ExitCode::Usage, "the device asked a question that needs: " + list);
  }
  if (InterruptRequested()) return ExitCode::Interrupted;
  return std::nullopt;
}

}  // namespace zantor::cli
