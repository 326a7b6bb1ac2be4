// Filled in with the finding builders and text helpers.
