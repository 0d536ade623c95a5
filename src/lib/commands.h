#pragma once
// Each module registers the command bodies it owns.
namespace corvane {

void register_host_commands();       // src/lib: info, stores, launch requests, update
void register_explorer_commands();   // src/explorer: the file-manager menu
void register_pty_commands();        // src/pty: panes and pty_spawn
void register_catalog_commands();    // src/catalog: list_profiles
void register_provider_commands();   // src/providers: OpenRouter and Ollama
void register_workspace_commands();  // src/system, src/checkpoints, src/code: git, files, editors
void register_clipboard_commands();  // src/clipboard, src/secretscan, src/usage, src/agentusage

}  // namespace corvane
