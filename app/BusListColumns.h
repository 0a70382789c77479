#pragma once
// The Bus page's list: what the scan found in the first four columns, what the
// last update of the ticked rows made of each device in the other three. The ID
// column carries each row's check box.
enum BusColumn { ColumnId, ColumnDevice, ColumnVersion, ColumnType, ColumnState, ColumnAfter, ColumnVerdict };
