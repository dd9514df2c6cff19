/*
 * Deletes a small tree and then runs without arguments on the same machine, printing transcript
 * and exit status each time; with no expectations, the output is for reading.
 */
#include <gtest/gtest.h>

#include "machine.h"

TEST(Smoke, DeletesTree)
{
    sim::machine m;
    m.add_drive('A');
    m.add_drive('C');
    m.set_current_drive('C');
    m.add_directory("C:\\TEMP");
    m.add_file("C:\\TEMP\\A.TXT", 100);
    m.add_file("C:\\TEMP\\B.TXT", 200, 0x21);
    m.add_directory("C:\\TEMP\\SUB");
    m.keys = {'x', 'y'};
    m.standard_input = "y\r\n";
    sim::run(m, {"C:\\TEMP"});
    std::printf("%s\n[%d]\n%s", m.transcript.c_str(), m.exit_status, m.trees().c_str());
    sim::run(m, {});
    std::printf("%s\n[%d]\n", m.transcript.c_str(), m.exit_status);
}
