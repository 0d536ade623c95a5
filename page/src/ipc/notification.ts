import { invoke } from "./index";

export function isPermissionGranted(): Promise<boolean> {
  return invoke("plugin:notification|is_permission_granted");
}

export function requestPermission(): Promise<string> {
  return invoke("plugin:notification|request_permission");
}

// Answers the id the desktop gave the notification, or null.
export function sendNotification(options: { title: string; body?: string }): Promise<number | null> {
  return invoke("plugin:notification|notify", { options });
}
