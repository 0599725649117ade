// B includes nothing, but its DEPS name A.
#pragma once
