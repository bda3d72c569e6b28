// Placeholder for a level folder that has no sources yet.
