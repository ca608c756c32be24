// pelmo-helper: the root daemon that rewrites the managed hosts block and ends processes on
// behalf of the signed-in user.
#include <iostream>
#include <string_view>

#include "helper_core/paths.hpp"
#include "install.hpp"
#include "prompted.hpp"
#include "serve.hpp"

int main(int argc, char** argv) {
  const std::string_view mode = argc >= 2 ? argv[1] : "";
  if (argc == 2) {
    if (mode == "install") return helper::install();
    if (mode == "uninstall") return helper::uninstall();
    if (mode == "run" || mode == "daemon") return helper::serve(helper_core::socket_path());
    // Run by the application through the administrator prompt; not advertised below.
    if (mode == "write-hosts") return helper::write_hosts_from_input();
  }
  if (argc == 4 && mode == "install-update") return helper::install_update(argv[2], argv[3]);
  std::cerr << "usage: pelmo-helper [install|uninstall|run|daemon] (got '" << mode << "')\n";
  return 2;
}
