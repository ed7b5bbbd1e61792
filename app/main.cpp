#include "base/process_start.hpp"
#include "shell/launch.hpp"

int main(int argc, char** argv) {
    corvantile::prepare_process();
    return corvantile::run(argc, argv);
}
