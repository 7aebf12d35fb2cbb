// The home page's pointer effect. Until it draws, there is nothing to stop.
'use strict';

function stopRipples() {}
