import { invoke } from "./index";

export function isPermissionGranted(): Promise<boolean> {
  return invoke("plugin:notification|is_permission_granted");
}

export function requestPermission(): Promise<string> {
  return invoke("plugin:notification|request_permission");
}

export function sendNotification(options: { title: string; body?: string }): Promise<void> {
  return invoke("plugin:notification|notify", { options });
}
