function init() { return { enable() { global.context.unsafe_mode = true; }, disable() {} }; }
