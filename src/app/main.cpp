/*
 * Runs the program with the embedded asset table and returns run's answer as the exit code.
 */
#include "app/run.h"
#include "context/assets.h"

int main(int argc, char** argv) { return corvane::run(argc, argv, corvane::embedded_asset_table()); }
