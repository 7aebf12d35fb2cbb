#include "service/svc/build.h"

#include "common/fs.h"
#include "service/server/compose.h"
#include "service/svc/paths.h"

namespace orlix::svc {

Result<std::unique_ptr<server::Server>> BuildServer(const std::filesystem::path& data_dir, Clock& clock) {
  auto exe = fs::ProgramPath();
  if (!exe) return Fail(exe.error());
  std::filesystem::path app_dir = exe->parent_path();
  // The engine finds its geo databases beside the program; it reads this
  // once per instance, so it is set before any instance exists.
  SetEnv("ORLIX_ASSET_DIR", fs::ToUtf8(app_dir));
  std::filesystem::path engine_log = PrepareEngineLog(data_dir);
  server::Composition c = server::Compose(data_dir, engine_log, clock);
  auto s = std::make_unique<server::Server>(kServiceVersion, data_dir, app_dir, std::move(c.tunnel),
                                            std::move(c.probe), std::move(c.factories), clock);
  if (auto r = s->Init(); !r) return Fail(r.error());
  return s;
}

}  // namespace orlix::svc
