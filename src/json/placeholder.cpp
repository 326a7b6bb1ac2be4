// Replaced by the JSON layer.
