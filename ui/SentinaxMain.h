#pragma once
// The program entry: one instance per user, the application object, the window.
// Returns the process's exit code.
int SentinaxMain(int argc, char** argv);
