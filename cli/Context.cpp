/*
 * Finds the device a command talks to and turns what happened into output and an exit code. Failed
 * translates a station outcome and passes it to Fail, which writes the error text and, with
 * --json, hands an object to Emit. Emit and Fail both finish the progress line before writing, so
 * results and errors don't land in the middle of it. AddVerifyReport only fills in the result and
 * human text for a later Emit, while PersonOutcome reads what CliOperator gathered during the
 * command.
 */
#include "cli/Context.h"

#include <arpa/inet.h>

#include <cstdlib>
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
  // The buffer has no put area, so each character arrives here; returning it reports success and
  // keeps the stream from going into a failed state.
  int overflow(int c) override { return c; }
};
std::ostream& NullStream() {
  // Declared before the stream that points to it, so it is built first and destroyed last.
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
  // --device, else ZANTOR_DEVICE, else the settings file; the file is read only when it is
  // the one that names the device (or gives the port of an address without one).
  const char* environment = std::getenv(kDeviceVariable);
  const bool fromOption = !option.empty();
  // An empty ZANTOR_DEVICE counts as not set: given stays empty and the settings file decides.
  const std::string given = fromOption ? option : environment ? std::string(environment) : std::string();
  const std::string origin = fromOption ? "--device" : kDeviceVariable;
  // ADDR:7000 skips the settings file, so an unusable file cannot stop it; a bare ADDR still reads
  // the file for the port and fails with the file's error.
  const bool needPort = given.empty() || given.find(':') == std::string::npos;
  // Without a colon, find returns npos and substr yields the whole text. With ":7000" the address
  // part is empty and is refused here.
  if (!given.empty() && !IsIpv4(given.substr(0, given.find(':')))) {
    error = origin + ": \"" + given.substr(0, given.find(':')) + "\" is not an IPv4 address";
    return std::nullopt;
  }
  platform::DeviceAddressSetting setting;
  if (needPort) {
    setting = platform::ReadDeviceAddressSetting();
    if (!setting.error.empty()) {
      error = setting.error;
      return std::nullopt;
    }
    target.port = static_cast<std::uint16_t>(setting.port);
  }
  if (!given.empty()) {
    target.address = given;
    if (const auto colon = given.find(':'); colon != std::string::npos) {
      target.address = given.substr(0, colon);
      const auto port = platform::ParseInteger(given.substr(colon + 1));
      // The range is checked before the cast to 16 bits, which would otherwise turn 70000 into
      // 4464.
      if (!port || *port <= 0 || *port > 65535) {
        error = origin + ": the port in \"" + given + "\" is not a port number";
        return std::nullopt;
      }
      target.port = static_cast<std::uint16_t>(*port);
    }
    return target;
  }
  // No factory address here: a script must name the device it loads.
  const std::string file = platform::IniFile(platform::kAddressSettingsFile).Path().string();
  // Reached only when given is empty, so needPort was true: setting has been read and target.port
  // is already filled from it.
  target.address = setting.address;
  if (target.address.empty()) {
    error = "no device address: give --device ADDR, set " + std::string(kDeviceVariable) + " or set " +
            std::string(platform::kAddressKey) + " in " + file;
    return std::nullopt;
  }
  if (!IsIpv4(target.address)) {
    error = file + ": [" + std::string(platform::kAddressSection) + "] " + std::string(platform::kAddressKey) + "=" +
            target.address + " is not an IPv4 address";
    return std::nullopt;
  }
  return target;
}

// Members are initialised in declaration order, so global is ready before op and progress. They
// read this->global because the parameter of the same name has been moved from by then.
Context::Context(Generation generation, GlobalOptions global, std::ostream& out, std::ostream& err, bool errIsTerminal)
    : generation(generation),
      global(std::move(global)),
      op(err, this->global.quiet),
      progress(this->global.quiet ? NullStream() : err, errIsTerminal, {}, ErrorTerminalColumns),
      out_(out),
      err_(err) {
  op.SetProgressLine(&progress);
}

void Context::FollowProgress(std::function<std::string(const platform::ProgressEvent&)> label, std::string unit) {
  op.SetProgressHandler([this, label = std::move(label), unit](const platform::ProgressEvent& event) {
    // An event without a total cannot be shown as a share of anything, so it neither opens nor
    // moves a line.
    if (event.total <= 0) return;
    const std::string now = label(event);
    const int total = static_cast<int>(event.total);
    // A changed total also starts a new line: 25 steps followed by 40 under the same label are two
    // runs, not one.
    if (!progress.Open() || progress.Label() != now || progress.Total() != total)
      progress.Begin(now, total, event.bytesPerStep, unit);
    progress.Update(static_cast<int>(event.done));
  });
}

void Context::StopProgress() {
  // The handler goes first, so that a later event cannot begin a new line after Finish.
  op.SetProgressHandler({});
  progress.Finish();
}

void Context::Emit(nlohmann::json result, ExitCode code, const std::string& human) {
  progress.Finish();
  if (global.json) {
    nlohmann::json object = {{"command", result.value("command", "")},
                             {"generation", std::string(GenerationName(generation))}};
    // The result's own keys win over the two defaults above, while "exit" and "ok" are set
    // afterwards and so always follow code.
    object.update(result);
    // One name for the slot in both generations: HD's medium is also its "channel".
    if (object.contains("medium") && !object.contains("channel")) object["channel"] = object["medium"];
    object["exit"] = ToInt(code);
    object["ok"] = code == ExitCode::Done;
    out_ << object.dump() << '\n' << std::flush;
  } else if (!human.empty()) {
    out_ << human << (human.back() == '\n' ? "" : "\n") << std::flush;
  }
}

// Writes to err_ directly instead of through ShowMessage, so --quiet does not silence the error.
// With --json the same text also becomes the result's "error".
ExitCode Context::Fail(const std::string& command, ExitCode code, const std::string& text, nlohmann::json extra,
                       std::string_view reason) {
  progress.Finish();
  err_ << "zantor: " << text << '\n' << std::flush;
  if (global.json) {
    // The default argument is a null value, and anything else that is not an object is replaced
    // too, since the keys below need one. They overwrite keys of the same name from the caller.
    if (!extra.is_object()) extra = nlohmann::json::object();
    extra["command"] = command;
    extra["error"] = text;
    extra["reason"] = std::string(reason.empty() ? ReasonOf(code) : reason);
    Emit(std::move(extra), code, "");
  }
  return code;
}

// "error" will carry the command line's wording from ResultText, so the station's own words are
// kept apart under "message" when there are any.
ExitCode Context::Failed(const std::string& command, const platform::Outcome& outcome, const std::string& where,
                         nlohmann::json extra) {
  if (!extra.is_object()) extra = nlohmann::json::object();
  if (!outcome.message.empty()) extra["message"] = outcome.message;
  return Fail(command, ExitFor(outcome.result), ResultText(outcome.result, where), std::move(extra),
              platform::ResultName(outcome.result));
}

// Emits nothing itself: the caller passes the extended result, the text and the returned code on.
// "mismatches" starts as an array, so it is present and empty when all pages matched; "reason" is
// added only on failure.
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

// Every name other than "ffv1", the default "rawvideo" included, gives Uncompressed; no name is
// rejected here.
viewer::VideoCodec ExportCodec(const ExportRequest& request) {
  return request.codec == "ffv1" ? viewer::VideoCodec::Ffv1 : viewer::VideoCodec::Uncompressed;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t b : bytes) {
    // High half first, always two digits per byte: 0x2C gives "2C" and 0x0A gives "0A".
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

// Missing options are looked at before the interrupt, so when both apply the person learns which
// option to give. An interrupt returns its code without a message, and an empty return means
// neither happened and the caller's own outcome stands.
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
