// The game program.
#include "entry/entry.h"
#include "tamba_app/tamba_app.h"

// RunProgram's result becomes the exit code; CreateApp is handed over, not called here.
int main(int argc, char** argv) {
  return tamba::RunProgram(argc, argv, &tamba::CreateApp);
}
