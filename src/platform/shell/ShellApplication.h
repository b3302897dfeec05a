#pragma once
// The shell's folder namespace ("Shell.Application"): to be written.
