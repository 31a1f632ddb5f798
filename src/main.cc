// vandrel: mirrors a web site into a local directory.
#include <ctime>
#include <memory>
#include <new>

#include "fetch/cookie_file.h"
#include "fetch/download_pool.h"
#include "fetch/fetcher.h"
#include "fetch/internet.h"
#include "fetch/retry.h"
#include "run/command_line.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "support/file_services.h"
#include "support/interrupt.h"
#include "support/settings.h"
#include "support/status_line.h"

int main(int argc, char** argv) {
  PrepareConsoleOutput();
  // Large and long-lived: kept out of main's stack frame.
  static RunSettings settings;
  const char* startUrl = nullptr;
  int status = ParseCommandLine(argc, argv, &settings, &startUrl);
  if (status >= 0) return status;

  // From here on SIGINT, SIGTERM and SIGHUP end the run at its next safe
  // point, with its temporary files removed.
  InstallInterruptHandlers();
  ScopedInternetLibrary internet;
  // The cookies of a file go to the store before the first request; a file
  // that cannot be read ends the run before it.
  if (settings.CookieFile != nullptr &&
      !LoadCookieFile(settings.CookieFile, static_cast<long long>(std::time(nullptr)))) {
    return kExitRefused;
  }
  NetworkOptions options;
  if (settings.Agent != nullptr) options.agent = settings.Agent;
  options.waitMilliseconds = settings.WaitMilliseconds;
  NetworkPageSource source(settings.HasCredentials ? settings.UserName : nullptr,
                           settings.HasCredentials ? settings.Password : nullptr, settings.Proxy,
                           startUrl, settings.Browsable, options);
  // One download at a time needs no other thread, and tries again where it
  // is; more run on the pool's, which tries again itself (both large: kept
  // off the stack).
  static RetryingSource retrying(&source, settings.Tries);
  PageSource* single = settings.Tries > 1 ? static_cast<PageSource*>(&retrying) : &source;
  std::unique_ptr<DownloadPool> pool;
  if (settings.Connections > 1) {
    pool.reset(new (std::nothrow) DownloadPool(&source, settings.Connections,
                                               settings.TargetDirectory, settings.Tries));
  }
  // A refresh: every fetch asks the record whether it is conditional.
  const TargetLayout layout = {settings.TargetDirectory, settings.AbsoluteTarget};
  std::unique_ptr<RefreshState> refresh;
  if (settings.Refresh) {
    refresh.reset(new (std::nothrow) RefreshState(layout));
    if (refresh == nullptr) return kExitRefused;
    source.SetConditions(refresh.get());
  }
  // The status line on a terminal, and the summary at the end, on standard
  // error.
  StartRunProgress(pool != nullptr);
  status = pool == nullptr ? Run(settings, startUrl, single, nullptr, refresh.get())
                           : Run(settings, startUrl, pool.get(), pool.get(), refresh.get());
  FinishRunProgress();
  return status;
}
