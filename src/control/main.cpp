// The process entry. Command-line arguments are ignored: the logger has no settings.
#include "control/logger.h"

int main()
{
    return run_logger();
}
