#include "context/assets.h"
#include "app/run.h"

int main(int argc, char** argv) { return corvane::run(argc, argv, corvane::embedded_asset_table()); }
