/*
 * Program entry: hands the arguments and the embedded asset table to run.
 */
#include "context/assets.h"
#include "lib/run.h"

int main(int argc, char** argv) { return corvane::run(argc, argv, corvane::embedded_asset_table()); }
