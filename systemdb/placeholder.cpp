// System database provisioning and register synchronization.
