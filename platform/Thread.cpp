#include "platform/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

namespace zantor::platform {
namespace {
constexpr int kConversionNice = 10;
}

void YieldToExchanges() {
  // Per thread on Linux; failure leaves the thread as it was, which is only slower.
  setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kConversionNice);
}

}  // namespace zantor::platform
