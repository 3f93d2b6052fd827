#include "cli/Context.h"

#include <arpa/inet.h>

#include <ostream>

#include "cli/Interrupt.h"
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
  const platform::IniFile ini("itf_ip.ini");
  const int port = ini.ReadInteger("IP Address", "Port", 21248);
  target.port = static_cast<std::uint16_t>(port > 0 && port < 65536 ? port : 21248);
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
    target.address = ini.ReadString("IP Address", "Addr", "");
    if (target.address.empty()) {
      error = "no device address: give --device ADDR or set Addr in " + ini.Path().string();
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

void Context::FollowProgress(std::function<std::string()> label, int total, std::int64_t bytesPerStep,
                             std::string unit) {
  op.SetProgressHandler([this, label = std::move(label), total, bytesPerStep, unit](int position, int maximum) {
    // The bar set full at the end of an operation is no step of it.
    if (maximum <= 0 || (total < 0 && position >= maximum)) return;
    const std::string now = label();
    if (!progress.Open() || progress.Label() != now)
      progress.Begin(now, total > 0 ? total : total == 0 ? maximum + 1 : maximum, bytesPerStep, unit);
    progress.Update(position + 1);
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

ExitCode Context::Fail(const std::string& command, ExitCode code, const std::string& text, nlohmann::json extra) {
  progress.Finish();
  err_ << "zantor: " << text << '\n' << std::flush;
  if (global.json) {
    if (!extra.is_object()) extra = nlohmann::json::object();
    extra["command"] = command;
    extra["error"] = text;
    Emit(std::move(extra), code, "");
  }
  return code;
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
