#include "application/run.hpp"
#include "base/process_start.hpp"
#include "shell/launch.hpp"

int main(int argc, char** argv) {
    corvantile::prepare_process();
    // Command tasks may outlive the event loop: the process ends without destroying what they
    // use.
    corvantile::end_process(corvantile::run(argc, argv));
}
